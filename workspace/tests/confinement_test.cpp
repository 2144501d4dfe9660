// What a model can reach through the four tools when the roots themselves are
// secrets, and when a path mixes links, missing names and "..". Folders swapped
// for links while a tool runs are in threads/.
#include "fixture.h"

#include <gtest/gtest.h>

using namespace ovrane::workspace;
using namespace ovrane::workspace::testing;
using ovrane::testing::TempDir;
using Kind = Workspace::Failure::Kind;

namespace {

std::string locked(const std::string& path) {
    return "Error: Locked (a secret-looking file), so OVRANE does not read it: " + path;
}

// Secrets added directly as roots, beside an ordinary folder: no tool shows
// their contents or offers them, whether the root is the secret file itself or
// a folder whose own name makes what is inside secret.
TEST(SecretRoots, NoToolReachesThem) {
    struct Case {
        std::string root;    // added item, relative to the temporary folder
        std::string inside;  // for a folder root: a file in it; empty for a file root
        std::string listing; // list_dir of the root's label; empty when the root itself is locked
    };
    const std::vector<Case> cases{
        {"h/.env", "", ""},
        {"h/.env.production", "", ""},
        {"h/tls.pem", "", ""},
        {"h/tls.key", "", ""},
        {"h/signing.p8", "", ""},
        {"h/store.p12", "", ""},
        {"h/store.pfx", "", ""},
        {"h/app.keystore", "", ""},
        {"h/app.jks", "", ""},
        {"h/id_rsa", "", ""},
        {"h/id_ed25519.pub", "", ""},
        {"h/id_ecdsa", "", ""},
        {"h/terraform.tfstate", "", ""},
        {"h/terraform.tfstate.backup", "", ""},
        {"h/credentials", "", ""},
        {"h/credentials.json", "", ""},
        {"h/.netrc", "", ""},
        {"h/.npmrc", "", ""},
        {"h/.pypirc", "", ""},
        {"k/.kube/config", "", ""},
        {"d/.docker/config.json", "", ""},
        {"f/.ssh", "config", ""},
        {"f/.aws", "config", ""},
        {"f/.gnupg", "gpg.conf", ""},
        {"f/credentials", "notes.txt", ""},
        {"f/.env", "values.txt", ""},
        {"f/.kube", "config", ".kube/\nconfig  (locked)"},
        {"f/.docker", "config.json", ".docker/\nconfig.json  (locked)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root);
        TempDir t;
        t.write("plain/ok.txt", "SECRET=none here\n");
        const fs::path secret = t.path() / c.root;
        t.write(c.inside.empty() ? c.root : c.root + "/" + c.inside, "SECRET=1\n");
        WorkspaceTools tools(workspaceOf({t.path() / "plain", secret}));
        ASSERT_EQ(tools.workspace().roots().size(), 2u);
        const std::string label = tools.workspace().roots()[1].label;
        const std::string target = c.inside.empty() ? label : label + "/" + c.inside;

        EXPECT_EQ(call(tools, "read_file", "{\"path\":" + quoted(target) + "}"),
                  (ToolOutcome{locked(target), "읽기 " + target + " — 거절", true}));
        EXPECT_EQ(call(tools, "grep", R"({"pattern":"SECRET"})").text, "plain/ok.txt");
        EXPECT_EQ(call(tools, "grep", R"({"pattern":"SECRET","output_mode":"content"})").text,
                  "plain/ok.txt:1: SECRET=none here");
        EXPECT_EQ(call(tools, "glob", R"({"pattern":"*"})").text, "plain/ok.txt");
        EXPECT_EQ(call(tools, "glob", R"({"pattern":"**"})").text, "plain/ok.txt");
        auto listing = call(tools, "list_dir", "{\"path\":" + quoted(label) + "}");
        if (c.listing.empty())
            EXPECT_EQ(listing, (ToolOutcome{locked(label), "목록 " + label + " — 거절", true}));
        else
            EXPECT_EQ(listing.text, c.listing);
        // Alone, the secret root gives nothing either.
        WorkspaceTools alone(workspaceOf({secret}));
        EXPECT_EQ(call(alone, "grep", R"({"pattern":"SECRET"})").text, "No matches for SECRET.");
        EXPECT_EQ(call(alone, "glob", R"({"pattern":"**"})").text, "No files match **.");
        EXPECT_TRUE(call(alone, "read_file", "{\"path\":" + quoted(c.inside.empty() ? "." : c.inside) + "}").failed);
    }
}

// Paths are resolved as the kernel reads them: links of every existing prefix
// are followed, ".." after a link goes to the parent of its target, and a ".."
// after a missing name drops that name as written. So the verdict names the
// file that would really be read.
TEST(KernelNormalisation, LinksMissingNamesAndDotDot) {
    TempDir t;
    const fs::path r = t.path() / "r";
    t.write("r/sub/deeper/f.txt", "deep");
    t.write("r/sub/f.txt", "sub");
    t.write("r/top.txt", "top");
    t.write("outside/x", "outside");
    symlinkTo(t.path() / "outside", r / "ln");
    symlinkTo(r / "sub/deeper", r / "into_deeper");
    symlinkTo("sub", r / "relative");
    symlinkTo(r / "sub", t.path() / "alias_of_sub");
    symlinkTo(r / "loop_b", r / "loop_a");
    symlinkTo(r / "loop_a", r / "loop_b");
    Workspace ws = workspaceOf({r});
    const std::string root = r.string();

    struct Case {
        std::string path;
        std::optional<std::string> relative;  // resolved, or
        std::optional<Kind> failure;
    };
    const std::vector<Case> cases{
        {"nope/../ln/x", {}, Kind::outside},
        {root + "/nope/../ln/x", {}, Kind::outside},
        {"nope/../top.txt", "top.txt", {}},
        {"into_deeper/../f.txt", "sub/f.txt", {}},  // the target's parent, as the kernel goes
        {"relative/f.txt", "sub/f.txt", {}},
        {(t.path() / "alias_of_sub/f.txt").string(), "sub/f.txt", {}},
        {(t.path() / "alias_of_sub/nope/../f.txt").string(), "sub/f.txt", {}},
        {"loop_a/x", {}, Kind::notFound},
        {"ln/nope", {}, Kind::notFound},
        {root + "/ln/nope", {}, Kind::outside},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            auto location = ws.resolve(c.path);
            EXPECT_EQ(std::optional<std::string>(location.relative), c.relative);
        } catch (const Workspace::Failure& f) {
            EXPECT_EQ(std::optional<Kind>(f.kind()), c.failure) << f.description();
        }
    }
    // A root added through a missing name and ".." is the folder it names,
    // with every link resolved.
    symlinkTo(r, t.path() / "link_to_r");
    Workspace viaLink = workspaceOf({t.path() / "nope/../link_to_r"});
    ASSERT_EQ(viaLink.roots().size(), 1u);
    EXPECT_EQ(viaLink.roots()[0].path, root);
    EXPECT_EQ(Workspace::normalise(root + "/nope/../ln"), (t.path() / "outside").string());
    EXPECT_EQ(Workspace::normalise("/"), "/");
    EXPECT_EQ(Workspace::normalise("/.."), "/");
}

}  // namespace
