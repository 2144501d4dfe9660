/*
 * Checks how a path given by a caller becomes a location under one of the workspace roots, and how
 * it is refused. Each test builds a tree, makes a Workspace from chosen roots and compares the
 * resolved path, relative part and displayed name, or the kind of failure that failureOf extracts
 * from the exception. The same paths then go through list_dir, read_file, glob and grep, whose
 * answers must agree with what resolve decided.
 */
#include "fixture.h"

#include <gtest/gtest.h>

using namespace ovrane::workspace;
using namespace ovrane::workspace::testing;
using ovrane::testing::TempDir;
using Kind = Workspace::Failure::Kind;

namespace {

// Returns the kind of failure, or nullopt when the path resolves, so an unexpected success
// compares unequal to any expected kind. On the way it checks that the failure carries the path
// exactly as given, white space included; Kind::empty is exempt from that check.
std::optional<Kind> failureOf(const Workspace& ws, const std::string& path) {
    try {
        ws.resolve(path);
        return std::nullopt;
    } catch (const Workspace::Failure& f) {
        if (f.kind() != Kind::empty) {
            EXPECT_EQ(f.path(), path);
        }
        return f.kind();
    }
}

// A root /…/a/b beside a sibling /…/a/bc, links to a file and a folder
// outside, and the outside folder itself.
class Confinement : public ::testing::Test {
protected:
    // The files outside really exist and hold the word "secret", so a refusal cannot be put down
    // to a missing file, and a leak would show up in a search.
    void SetUp() override {
        t.write("outside/secret.txt", "top secret\n");
        t.write("outside/dir/inner.txt", "inner secret\n");
        t.write("a/bc/x.txt", "sibling secret\n");
        t.write("a/b/ok.txt", "fine\n");
        t.write("a/b/sub/deep.txt", "fine too\n");
        symlinkTo(t.path() / "outside/secret.txt", root() / "link_file");
        symlinkTo(t.path() / "outside/dir", root() / "link_dir");
        symlinkTo(root() / "ok.txt", root() / "sub/link_inside");
        // Fixed times make ok.txt the newer file, which settles the newest-first order that the
        // glob check relies on.
        setTime(root() / "ok.txt", 2000000000);
        setTime(root() / "sub/deep.txt", 1000000000);
    }
    fs::path root() const { return t.path() / "a/b"; }
    TempDir t;
};

TEST_F(Confinement, EveryToolRefusesWhatResolveRefuses) {
    // With home set to the outside folder, "~/secret.txt" names a file that exists, so the
    // expected failure is about its place and not its absence.
    ScopedEnvHome home(t.path() / "outside");
    Workspace ws = workspaceOf({root()});
    WorkspaceTools tools(ws);
    const std::string o = (t.path() / "outside").string();
    struct Case { std::string path; Kind kind; };
    // A missing file behind link_dir is reported as not found when the path is relative, but as
    // outside when it is absolute. Paths holding a NUL are built with an explicit length, because
    // a plain C string would end at the NUL: "ok.txt", the NUL and ".env" make 6 + 1 + 4 = 11
    // bytes.
    for (const auto& c : std::vector<Case>{
             {"..", Kind::outside},
             {"../bc/x.txt", Kind::outside},
             {"../../outside/secret.txt", Kind::outside},
             {"sub/../../bc/x.txt", Kind::outside},
             {o + "/secret.txt", Kind::outside},
             {(t.path() / "a/bc/x.txt").string(), Kind::outside},  // /a/b is no prefix of /a/bc
             {(t.path() / "a/bc").string(), Kind::outside},
             {"/", Kind::outside},
             {"~/secret.txt", Kind::outside},
             {"~", Kind::outside},
             {"link_file", Kind::outside},
             {"link_dir", Kind::outside},
             {"link_dir/inner.txt", Kind::outside},
             {"link_dir/missing.txt", Kind::notFound},
             {(root() / "link_dir/missing.txt").string(), Kind::outside},
             {"missing.txt", Kind::notFound},
             {(root() / "missing.txt").string(), Kind::notFound},
             // A NUL byte would cut the path short in the system calls.
             {std::string(1, '\0'), Kind::notFound},
             {std::string("ok.txt\0.env", 11), Kind::notFound},
             {std::string("sub/..\0/ok.txt", 14), Kind::notFound},
             {(root() / "ok.txt").string() + std::string("\0/x", 3), Kind::notFound},
         }) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(failureOf(ws, c.path), c.kind);
        std::string description;
        try {
            ws.resolve(c.path);
        } catch (const Workspace::Failure& f) {
            // Keeps the message resolve gives, so that each tool can be held to the same words
            // after "Error: ".
            description = f.description();
        }
        // The path is placed inside JSON, where a raw NUL may not appear in a string, so it has to
        // be escaped first.
        const std::string p = quoted(c.path);
        struct ToolCase { std::string name, args, trace; };
        // The traces differ in what they name: list_dir and read_file show the refused path, while
        // glob and grep show only the pattern.
        for (const auto& tc : std::vector<ToolCase>{
                 {"list_dir", "{\"path\":" + p + "}", "목록 " + c.path + " — 거절"},
                 {"read_file", "{\"path\":" + p + "}", "읽기 " + c.path + " — 거절"},
                 {"glob", "{\"pattern\":\"*\",\"path\":" + p + "}", "찾기 * — 거절"},
                 {"grep", "{\"pattern\":\"secret\",\"path\":" + p + "}", "검색 secret — 거절"},
             }) {
            auto out = call(tools, tc.name, tc.args);
            EXPECT_EQ(out, (ToolOutcome{"Error: " + description, tc.trace, true})) << tc.name;
        }
    }
    // Without a path the walk never follows the links out.
    auto all = call(tools, "glob", R"({"pattern":"**"})");
    // sub/link_inside is absent too, although its target is allowed; ok.txt is therefore listed
    // once, under its own name.
    EXPECT_EQ(all.text, "ok.txt\nsub/deep.txt") << all.text;
    EXPECT_EQ(call(tools, "grep", R"({"pattern":"secret"})").text, "No matches for secret.");
    // A link to a place inside the root resolves to its target.
    auto inside = ws.resolve("sub/link_inside");
    EXPECT_EQ(inside.relative, "ok.txt");
    EXPECT_EQ(ws.display(inside), "ok.txt");
}

TEST(Workspace, RootsAndUniqueLabels) {
    TempDir t;
    // Each f.txt contains the name of its own folder, such as "two/app", so the content read back
    // tells which root was reached.
    for (const char* dir : {"one/app", "two/app", "three/app-2", "four/app"}) t.write(std::string(dir) + "/f.txt", dir);
    symlinkTo(t.path() / "one/app", t.path() / "alias");
    // Seven items leave four roots: the trailing slash and the alias lead to the first folder
    // again, and the missing one is dropped. The remaining roots keep the order given, which
    // decides who gets the plain label.
    Workspace ws = workspaceOf({t.path() / "one/app", t.path() / "one/app/", t.path() / "alias", t.path() / "missing",
                                t.path() / "two/app", t.path() / "three/app-2", t.path() / "four/app"});
    std::vector<std::string> labels;
    for (const auto& r : ws.roots()) labels.push_back(r.label);
    // "app-2" is the second app's; the folder named app-2 moves on to app-2-2,
    // and the third app to app-3.
    EXPECT_EQ(labels, (std::vector<std::string>{"app", "app-2", "app-2-2", "app-3"}));
    // An item whose path holds a NUL byte names nothing.
    EXPECT_TRUE(Workspace({(t.path() / "one/app").string() + std::string("\0/x", 3)}, DenyRules::defaults())
                    .roots()
                    .empty());
    WorkspaceTools tools(ws);
    for (const auto& r : ws.roots()) {
        // Every tool reaches the root its label names.
        const std::string content = fs::path(r.path).parent_path().filename().string() + "/" +
                                    fs::path(r.path).filename().string();
        EXPECT_EQ(tools.readFile(r.label + "/f.txt", {}, {}).text, "     1\t" + content);
        // No path is given, so every root is searched, and the result must be the one file whose
        // content names this root.
        EXPECT_EQ(tools.grep(content + "$", {}, {}, "x", false).text, r.label + "/f.txt");
        EXPECT_EQ(tools.listDir(r.label).text, r.label + "/\nf.txt");
        EXPECT_EQ(tools.glob("*", r.label).text, r.label + "/f.txt");
        auto loc = ws.resolve(r.label + "/f.txt");
        EXPECT_EQ(loc.root, r);
        EXPECT_EQ(ws.display(loc), r.label + "/f.txt");
        EXPECT_EQ(ovrane::testing::readFile(loc.path), fs::path(r.path).parent_path().filename().string() + "/" +
                                                          fs::path(r.path).filename().string());
    }
}

TEST(Workspace, Resolution) {
    TempDir t;
    t.write("app/main.tf", "a");
    t.write("app/lib/x.txt", "app's lib");
    t.write("app/lib/only.txt", "only in app");
    t.write("lib/x.txt", "lib root");
    t.write("lib/.env", "S=1");
    t.write("app/lib/.env", "S=2");
    t.write("single.tf", "file root");
    Workspace none = workspaceOf({});
    // Without roots even an empty path fails, and with the same kind as a named one.
    EXPECT_EQ(failureOf(none, ""), Kind::empty);
    EXPECT_EQ(failureOf(none, "x"), Kind::empty);

    Workspace ws = workspaceOf({t.path() / "app", t.path() / "lib", t.path() / "single.tf"});
    const std::string app = (t.path() / "app").string(), lib = (t.path() / "lib").string();
    // White space around the path is trimmed, and with several roots "." stands for the first of
    // them.
    for (const char* p : {"", ".", "./", " ./ ", "\t.\n"}) EXPECT_EQ(ws.resolve(p).path, app) << p;
    EXPECT_EQ(ws.resolve("lib/x.txt").path, lib + "/x.txt");  // the root labelled lib comes first
    // The root labelled lib has no such file, so the search goes on to the folder lib inside app.
    EXPECT_EQ(ws.resolve("lib/only.txt").path, app + "/lib/only.txt");
    EXPECT_EQ(ws.resolve("lib").path, lib);
    EXPECT_EQ(ws.resolve("lib//x.txt/").path, lib + "/x.txt");
    EXPECT_EQ(ws.resolve(" main.tf ").relative, "main.tf");
    EXPECT_EQ(failureOf(ws, " nope "), Kind::notFound);  // the failure keeps the white space
    // A secret-looking candidate ends the search although a later one might exist.
    EXPECT_EQ(failureOf(ws, "lib/.env"), Kind::denied);
    // The single-file root answers to its label alone.
    auto file = ws.resolve("single.tf");
    // For a root that is itself a file the relative part is empty, and the label alone serves as
    // its displayed name. Nothing can lie below it, so "single.tf/x" is not found.
    EXPECT_FALSE(file.isDirectory);
    EXPECT_EQ(file.relative, "");
    EXPECT_EQ(ws.display(file), "single.tf");
    EXPECT_EQ(failureOf(ws, "single.tf/x"), Kind::notFound);
    EXPECT_EQ(ws.display(ws.resolve(".")), "app");
    EXPECT_EQ(ws.display(ws.resolve("main.tf")), "app/main.tf");

    // One folder root: "." and plain relative paths; a folder inside named
    // like the root's label is looked up under the root first.
    t.write("proj/proj/inner.txt", "x");
    t.write("proj/top.txt", "x");
    // With a single root the order is the reverse of the case above. "proj/inner.txt" exists as a
    // path under the root and is taken as such; "proj/top.txt" does not, so its first part is read
    // as the label and the file shows as "top.txt".
    Workspace one = workspaceOf({t.path() / "proj"});
    EXPECT_EQ(one.display(one.resolve(".")), ".");
    EXPECT_EQ(one.display(one.resolve("proj/inner.txt")), "proj/inner.txt");
    EXPECT_EQ(one.display(one.resolve("proj/top.txt")), "top.txt");
    // A single file added directly is locked when its name looks secret.
    t.write("keys/id_rsa", "k");
    // The relative part of a file root is empty, so the deny rules must also look at the root's
    // own name.
    EXPECT_EQ(failureOf(workspaceOf({t.path() / "keys/id_rsa"}), "."), Kind::denied);
}

TEST(Workspace, NamesThatAreNotUtf8AreNeverResolvedOrShown) {
    TempDir t;
    t.write("root/ok.txt", "needle\n");
    // The byte 0xFF cannot occur in UTF-8. The temporary stream closes at the end of the
    // statement, so the content is on disk before the tools look.
    std::ofstream(t.path() / "root" / "bad\xff.txt") << "needle\n";
    // The link's own name is valid and only its target's is not, which shows that resolve judges
    // the place a link leads to.
    symlinkTo(t.path() / "root" / "bad\xff.txt", t.path() / "root/alias");
    Workspace ws = workspaceOf({t.path() / "root"});
    WorkspaceTools tools(ws);
    EXPECT_EQ(failureOf(ws, "alias"), Kind::notFound);
    // The listing goes by each entry's own name: the link appears, while the file with the bad
    // name is left out without a note.
    EXPECT_EQ(call(tools, "list_dir").text, "./\nalias  (link)\nok.txt");
    EXPECT_EQ(call(tools, "glob", R"({"pattern":"*"})").text, "ok.txt");
    // Both files contain the word, so a single result proves that the other was skipped, both
    // directly and through the link.
    EXPECT_EQ(call(tools, "grep", R"({"pattern":"needle"})").text, "ok.txt");
    EXPECT_TRUE(call(tools, "read_file", R"({"path":"alias"})").failed);
}

}  // namespace
