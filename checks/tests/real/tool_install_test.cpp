// Tool installs against the loopback test server, with real zip and tar
// archives (hostile ones included) built by the test.
#include "ovrane/checks/tool_install.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "http_test_server.h"
#include "ovrane/kit/system/sha256.h"
#include "test_support.h"

namespace ovrane::checks {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ovrane::testing::HttpTestServer;
using ovrane::testing::readFile;
using ovrane::testing::ScopedEnv;
using ovrane::testing::TempDir;
using namespace std::chrono_literals;

// Sorts because directory_iterator gives entries in no fixed order. The listing covers one level
// and includes names that start with a dot, so an install folder such as .tools-install-a1b2c3
// left beside the tools folder makes a comparison against {"tools"} fail.
std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Keeps the setuid, setgid and sticky bits along with the nine permission bits, so comparing with
// 0755 also asserts that those three are clear. stat follows links, so for a link this gives the
// mode of its target. A failed stat leaves the zeroed struct, and the result is 0.
unsigned mode(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// A listing of every entry below the folder (links not followed), with kinds,
// permissions and contents, to show that a failed install changed nothing.
std::string snapshot(const fs::path& root) {
    std::string out;
    // A missing root gives the same empty string as an empty folder, so the two compare as equal.
    if (!fs::exists(root)) return out;
    std::vector<std::string> lines;
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
        std::string rel = it->path().lexically_relative(root).string();
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        // st_mode comes from lstat and goes in whole, type bits included. A link is therefore
        // described by its own mode, and a change of kind or permission alone makes two snapshots
        // differ.
        rel.append(" ").append(std::to_string(st.st_mode));
        // The link test has to come first: is_directory and is_regular_file on a directory entry
        // follow links, so a link to a folder would otherwise be listed as a folder and its target
        // text lost.
        if (it->is_symlink()) lines.push_back(rel + " -> " + fs::read_symlink(it->path()).string());
        else if (it->is_directory()) lines.push_back(rel + "/");
        else if (it->is_regular_file()) lines.push_back(rel + " = " + sys::Sha256::hexOf(readFile(it->path())));
        else lines.push_back(rel + " (special)");
    }
    // Iteration order is unspecified and may change when entries are created and removed again.
    // Sorting makes equal trees give equal strings.
    std::sort(lines.begin(), lines.end());
    for (auto& l : lines) out += l + "\n";
    return out;
}

// Gives each test its own folders, server and options. Members are built in declaration order, so
// served and work must stay above the server and the paths derived from them. serve and tool
// describe a catalog entry, archive, pythonTar and bomb make its bytes, and install runs the
// installer on it.
class ToolInstallTest : public ::testing::Test {
protected:
    ScopedEnv noProxy{"http_proxy", std::nullopt};
    TempDir served, work;
    // The tools folder two levels down in a sentinel folder: a link that leads
    // out of the tools folder lands in the sentinel, which no install may change.
    fs::path sentinel = work.path() / "sentinel";
    // Nothing here creates this folder. Tests that need earlier content make it themselves, and
    // the others start with no tools folder at all. Because "box" sits in between, listing the
    // parent of root shows just the tools folder and whatever an install or a test put beside it.
    fs::path root = sentinel / "box" / "tools";
    HttpTestServer server{served.path()};
    ToolInstall::Options options;

    void SetUp() override {
        options.allowLoopbackHttp = true;
        // Short enough that the case with a stalled server ends quickly instead of holding up the
        // whole run.
        options.stallTimeout = 500ms;
        // An empty answer keeps the real disk's free space out of the tests. The "space" case puts
        // a number in its place.
        options.freeSpace = [](const fs::path&) { return std::optional<std::int64_t>(); };
        options.unpackTimeout = 30;
    }

    // Serves `data` under `path` and describes it as a catalog file.
    ToolCatalog::File serve(const std::string& path, const std::string& data, const std::string& unpack,
                            std::vector<ToolCatalog::Step> steps) {
        served.write(path, data);
        std::string digest = sys::Sha256::hexOf(data);
        // Catalog digests are handed over in upper case while hexOf output is what the checks here
        // treat as the usual form. The installs that succeed therefore also show that the
        // comparison ignores case.
        for (auto& c : digest) c = static_cast<char>(std::toupper(c));
        // Size and digest both come from `data`, so the description matches what is served. Cases
        // that want a mismatch alter the returned File afterwards.
        return {path, static_cast<std::int64_t>(data.size()), digest, unpack, std::move(steps)};
    }

    // Builds an archive with the real zip or tar from a folder made by `make`.
    std::string archive(const std::string& kind, const std::function<void(const fs::path&)>& make,
                        const std::vector<std::string>& extraArgs = {}) {
        // The counter is shared with pythonTar and goes up twice per call, so a test's first
        // archive uses src-0 and a1, and its second src-2 and a3. Several archives can then be
        // built in one test without mixing their contents.
        fs::path src = work.path() / std::string("src-").append(std::to_string(counter++));
        fs::create_directories(src);
        make(src);
        fs::path out = work.path() / std::string("a").append(std::to_string(counter++)).append(".").append(kind);
        // zip needs -y to store a symlink as a link; without it the archive would hold what the
        // link points to, and the link cases would test nothing. Packing "." gives tar members
        // names that start with "./", which the --transform patterns further down rely on.
        std::vector<std::string> argv = kind == "zip" ? std::vector<std::string>{"zip", "-qry", out.string(), "."}
                                                      : std::vector<std::string>{"tar", "-cf", out.string(), "."};
        argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
        auto r = ovrane::testing::run(argv, {}, {}, src);
        // EXPECT rather than ASSERT, since the fatal form returns without a value and does not
        // compile in a function that returns a string. After a failure the test goes on with
        // whatever could be read.
        EXPECT_EQ(r.exitCode, 0) << argv[0] << " is missing or failed: " << r.err;
        return readFile(out);
    }

    // A tar archive written by Python's tarfile (`t`, open for writing), for
    // members the tar program cannot make from files.
    std::string pythonTar(const std::string& body) {
        fs::path out = work.path() / std::string("py").append(std::to_string(counter++)).append(".tar");
        // The body runs inside the `with` block, so the archive is closed, and its end written,
        // before Python exits and the file is read back. The output path arrives as sys.argv[1],
        // which spares quoting it inside the program text.
        auto r = ovrane::testing::run({OVRANE_PYTHON, "-c",
                                       "import sys, tarfile\nwith tarfile.open(sys.argv[1], 'w') as t:\n" +
                                           indent(body),
                                       out.string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return readFile(out);
    }
    // Puts four spaces before each line, so the caller's code lands inside the `with` block and
    // keeps its own nesting. A last line without a newline gets one.
    static std::string indent(const std::string& body) {
        std::string out;
        std::istringstream lines(body);
        for (std::string line; std::getline(lines, line);) out += "    " + line + "\n";
        return out;
    }

    // 128 MiB of zeros packed by the real tar or zip: a sparse file, so that
    // making it writes nothing.
    std::string bomb(const std::string& kind) {
        fs::path src = work.path() / "bomb";
        fs::create_directories(src);
        { std::ofstream(src / "zeros"); }
        // resize_file needs an existing file, hence the empty one created just before. Growing it
        // to 128u << 20, which is 134,217,728 bytes, adds a hole that reads as zeros.
        fs::resize_file(src / "zeros", 128u << 20);
        fs::path out = work.path() / ("bomb." + kind);
        // zip -j and tar -C both leave the folder out of the member name, so either archive holds
        // one member called "zeros". The tar is compressed with gzip yet is listed in the catalog
        // with the unpack kind "tar".
        auto r = kind == "zip" ? ovrane::testing::run({"zip", "-qj", out.string(), (src / "zeros").string()})
                               : ovrane::testing::run({"tar", "-czf", out.string(), "-C", src.string(), "zeros"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        fs::remove_all(src);
        std::string bytes = readFile(out);
        fs::remove(out);
        // Under 1 MiB for 128 MiB of content means the data grows more than 128 times when
        // unpacked. If the archive came out larger than that, the bomb cases would no longer show
        // what they are meant to.
        EXPECT_LT(bytes.size(), 1u << 20);
        return bytes;
    }

    // The total is the sum of the declared file sizes, not of the bytes served. A test that needs
    // another total overwrites `bytes` on the result, as the "space" case does; one that changes a
    // File first has the change counted in.
    ToolCatalog::Tool tool(std::string name, std::vector<ToolCatalog::File> files) {
        std::int64_t bytes = 0;
        for (const auto& f : files) bytes += f.bytes;
        return {std::move(name), "1.0", bytes, std::move(files), std::nullopt};
    }

    void install(const ToolCatalog::Tool& t, std::vector<double>* progress = nullptr) {
        // The base ends in extra slashes on purpose, so each install through this helper also
        // exercises joining it with a catalog path. The first test reads the outcome from the
        // server's log.
        ToolInstall::install(t, server.base() + "//", root, [&](double f) {
            if (progress) progress->push_back(f);
        }, options);
    }

    int counter = 0;
};

TEST_F(ToolInstallTest, InstallsEveryKindAndRecordsTheVersion) {
    // The files are written through ofstream, which sets no executable bit. The 0755 expected
    // later for kubeconform must therefore come from the installer and not from the archive.
    std::string zip = archive("zip", [](const fs::path& d) {
        std::ofstream(d / "kubeconform") << "#!/bin/sh\necho kc\n";
        std::ofstream(d / "LICENSE") << "license";
    });
    std::string tar = archive("tar", [](const fs::path& d) {
        fs::create_directories(d / "registry/hashicorp/aws/5.0.0/linux_amd64");
        std::ofstream(d / "registry/hashicorp/aws/5.0.0/linux_amd64/terraform-provider-aws_v5") << "plugin";
        std::ofstream(d / "registry/readme") << "r";
        // Two names of one file, both inside: accepted.
        fs::create_hard_link(d / "registry/readme", d / "registry/readme2");
    });
    // A step holds a source inside the unpacked file, a link target and a destination below the
    // tools folder. With neither source nor target, as for lib/hadolint, the download itself goes
    // to the destination. With a target, a symlink holding that text is made, and the text is
    // relative to the link's own folder: from bin, ../lib/hadolint is lib/hadolint.
    auto t = tool("kit", {serve("z/kc.zip", zip, "zip", {{"kubeconform", std::nullopt, "bin/kubeconform"}}),
                          serve("t/plugins.tar", tar, "tar", {{"registry", std::nullopt, "terraform-plugins/registry"}}),
                          serve("n/hadolint", "#!/bin/sh\n", "none", {{std::nullopt, std::nullopt, "lib/hadolint"},
                                                                       {std::nullopt, "../lib/hadolint", "bin/hadolint"}})});
    // An older version in the way, and another tool's record.
    fs::create_directories(root / "bin");
    std::ofstream(root / "bin" / "kubeconform") << "old";
    std::ofstream(root / "installed.json") << R"({"other": "2"})";

    std::vector<double> progress;
    install(t, &progress);

    EXPECT_EQ(readFile(root / "bin" / "kubeconform"), "#!/bin/sh\necho kc\n");
    EXPECT_EQ(mode(root / "bin" / "kubeconform"), 0755u);
    auto plugin = root / "terraform-plugins/registry/hashicorp/aws/5.0.0/linux_amd64/terraform-provider-aws_v5";
    EXPECT_EQ(readFile(plugin), "plugin");
    EXPECT_EQ(mode(plugin), 0755u);  // made runnable where it lies, deep in the folder
    // The readme comes from the same archive as the plugin, so making the plugin runnable must not
    // spread to every file of the folder.
    EXPECT_NE(mode(root / "terraform-plugins/registry/readme"), 0755u);
    EXPECT_EQ(readFile(root / "terraform-plugins/registry/readme2"), "r");
    EXPECT_EQ(mode(root / "lib" / "hadolint"), 0755u);  // "none" files are programs
    EXPECT_EQ(fs::read_symlink(root / "bin" / "hadolint"), "../lib/hadolint");
    // The record that was there before has to survive: the new version is merged into
    // installed.json instead of replacing it.
    EXPECT_EQ(ToolInstall::installedVersions(root), (std::map<std::string, std::string>{{"kit", "1.0"}, {"other", "2"}}));
    // Neither beside nor in the tools folder is anything left of the install.
    EXPECT_EQ(names(root.parent_path()), std::vector<std::string>{"tools"});
    EXPECT_EQ(names(root), (std::vector<std::string>{"bin", "installed.json", "lib", "terraform-plugins"}));

    // Progress: monotonic, within 0..1, reaching 1.
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_GE(progress.front(), 0.0);
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    auto entries = json::parse(server.log());
    // Three files give three requests, and the first is the zip, the first file of the catalog
    // entry.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]["path"], "/z/kc.zip");  // the base's trailing slashes are not doubled
    EXPECT_EQ(entries[0]["ua"], "OVRANE");
}

// Whatever modes an archive gives (unpacked as root, tar keeps them), installed
// files and folders get ordinary ones: no setuid, setgid or sticky bit, nothing
// writable by others, the executable bits kept.
TEST_F(ToolInstallTest, InstalledFilesGetOrdinaryModes) {
    std::string tar = pythonTar("import io\n"
                                "def add(name, mode, data=None):\n"
                                "    i = tarfile.TarInfo(name)\n"
                                "    i.mode = mode\n"
                                "    if data is None:\n"
                                "        i.type = tarfile.DIRTYPE\n"
                                "        t.addfile(i)\n"
                                "    else:\n"
                                "        i.size = len(data)\n"
                                "        t.addfile(i, io.BytesIO(data))\n"
                                "add('pkg', 0o777)\n"
                                "add('pkg/run', 0o6755, b'#!/bin/sh\\n')\n"
                                "add('pkg/data', 0o666, b'd')\n"
                                "add('pkg/mine', 0o400, b'm')\n"
                                "add('pkg/shared', 0o3777)\n"
                                "add('pkg/shared/tool', 0o4775, b'#!/bin/sh\\n')\n");
    install(tool("modes", {serve("p/m.tar", tar, "tar", {{"pkg", std::nullopt, "lib/pkg"}})}));
    // Traced through the archive above: 06755 loses setuid and setgid and becomes 0755, 0666 loses
    // write for group and others and becomes 0644, and 0400 gains write for the owner and becomes
    // 0600. The folder with 03777 loses setgid, sticky and the write bits of group and others,
    // which leaves 0755.
    struct Case {
        const char* path;
        unsigned mode;
    } cases[] = {
        {"lib/pkg", 0755}, {"lib/pkg/run", 0755}, {"lib/pkg/data", 0644},
        {"lib/pkg/mine", 0600}, {"lib/pkg/shared", 0755}, {"lib/pkg/shared/tool", 0755},
    };
    // The assertion prints both modes in decimal, so the message repeats the actual one in octal.
    for (const auto& c : cases) EXPECT_EQ(mode(root / c.path), c.mode) << c.path << " " << std::oct << mode(root / c.path);
}

TEST_F(ToolInstallTest, FailuresLeaveTheToolsFolderAsItWas) {
    const std::string data = "#!/bin/sh\n";
    // tar packs the file as ./x, and the expression, with commas as delimiters, renames that
    // member to ../escaped while it is written. No such file has to exist outside the source
    // folder.
    std::string dotdot = archive("tar", [](const fs::path& d) { std::ofstream(d / "x") << "x"; },
                                 {"--transform", "s,^\\./x,../escaped,"});
    // -P stops tar from stripping the leading slash, so the member keeps the absolute name
    // /tmp/escaped.
    std::string absolute = archive("tar", [](const fs::path& d) { std::ofstream(d / "x") << "x"; },
                                   {"--transform", "s,^\\./x,/tmp/escaped,", "-P"});
    std::string linkOut = archive("zip", [](const fs::path& d) {
        fs::create_symlink("../../outside", d / "evil");
    });
    std::string linkThenWrite = archive("tar", [&](const fs::path& d) {
        fs::create_symlink(work.path() / "outside", d / "evil");
    });
    {
        // A second member written through the link just made.
        fs::path extra = work.path() / "through";
        // In this second source folder `evil` is a real folder, so tar can pack evil/pwn. In the
        // finished archive the name `evil` belongs to the link stored earlier, and an unpacker
        // that follows it would write pwn into work/outside. Appending with -r works on
        // uncompressed archives, which is what archive() makes.
        fs::create_directories(extra / "evil");
        std::ofstream(extra / "evil" / "pwn") << "pwn";
        fs::path tarPath = work.path() / "through.tar";
        std::ofstream(tarPath, std::ios::binary) << linkThenWrite;
        auto r = ovrane::testing::run({"tar", "-rf", tarPath.string(), "-C", extra.string(), "evil/pwn"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        linkThenWrite = readFile(tarPath);
    }
    std::string notZip = "this is not a zip archive";
    // `data` is 10 bytes long, the size that the cases for these three paths declare. Their digest
    // "00" fits no content, but each of these cases expects an error about the transfer itself,
    // before a digest could matter.
    served.write("slow/tool", data);
    server.setMode(R"({"path": "/slow/tool", "mode": "stall", "n": 2})");
    served.write("gone/tool", data);
    server.setMode(R"({"path": "/gone/tool", "mode": "status", "n": 404})");
    served.write("moved/tool", data);
    // The .invalid domain is reserved and does not resolve. The expected text speaks of a wrong
    // address, so the redirect has to be refused for where it leads and not because a lookup
    // failed.
    server.setMode(R"({"path": "/moved/tool", "mode": "redirect", "to": "http://example.invalid/tool"})");

    using S = ToolCatalog::Step;
    // Describes a file that would install at bin/t, so a case fails because of the one thing it
    // changes. The "shorter" and "longer" cases, for example, declare 11 and 9 bytes while 10
    // arrive, and both must give the message about a file that differs.
    auto good = [&](const std::string& path) { return serve(path, data, "none", {S{std::nullopt, std::nullopt, "bin/t"}}); };
    struct Case {
        const char* name;
        std::function<ToolCatalog::Tool()> make;
        std::string text;  // prefix of the error's description
        // Just the "space" case sets this. 1,511,999,999 is one byte short of 1512 decimal
        // megabytes, and the expected text says 1511 MB are left, so the remainder is cut off and
        // not rounded up. That case also sets the tool's total to 200,000,000 after tool() has
        // summed the files.
        std::optional<std::int64_t> freeSpace = std::nullopt;
    } cases[] = {
        {"space", [&] { auto t = tool("t", {good("ok/t")}); t.bytes = 200'000'000; return t; },
         "여유 공간이 부족해요. 1512 MB가 필요한데 1511 MB 남았어요.", 1'511'999'999},
        {"404", [&] { return tool("t", {good("ok/t"), {"gone/tool", 10, "00", "none", {}}}); },
         "내려받지 못했어요. 인터넷 연결을 확인하고 다시 시도해 주세요. (HTTP 404)"},
        {"redirect off loopback", [&] { return tool("t", {{"moved/tool", 10, "00", "none", {}}}); },
         "내려받지 못했어요. 인터넷 연결을 확인하고 다시 시도해 주세요. (잘못된 주소)"},
        // A broken transfer says what to do, without the transport's English words.
        {"stall", [&] { return tool("t", {{"slow/tool", 10, "00", "none", {}}}); },
         "다운로드 서버가 한동안 응답하지 않았어요. 인터넷 연결을 확인한 뒤 다시 시도해 주세요."},
        {"shorter", [&] { auto f = good("ok/t"); f.bytes += 1; return tool("t", {f}); },
         "받은 파일이 원본과 달라서 설치하지 않았어요(t). 다시 시도해 주세요."},
        {"longer", [&] { auto f = good("ok/t"); f.bytes -= 1; return tool("t", {f}); },
         "받은 파일이 원본과 달라서 설치하지 않았어요(t). 다시 시도해 주세요."},
        {"digest", [&] { auto f = good("ok/t"); f.sha256 = std::string(64, 'a'); return tool("t", {good("ok/u"), f}); },
         "받은 파일이 원본과 달라서 설치하지 않았어요(t). 다시 시도해 주세요."},
        {"unknown format", [&] { return tool("t", {serve("p/t.pkg", data, "pkg", {})}); },
         "파일을 풀지 못했어요(t.pkg). 모르는 형식이에요: pkg"},
        {"upper-case format", [&] { return tool("t", {serve("p/t.zip", data, "ZIP", {})}); },
         "파일을 풀지 못했어요(t.zip). 모르는 형식이에요: ZIP"},
        // The unpacker's own words name private paths: they go to the log only.
        {"not an archive", [&] { return tool("t", {serve("p/bad.zip", notZip, "zip", {})}); },
         "파일을 풀지 못했어요(bad.zip). 압축 파일이 망가졌거나 풀 수 없는 형식이에요."},
        {"missing from", [&] { return tool("t", {serve("p/m", data, "none", {S{std::nullopt, std::nullopt, "bin/a"},
                                                                            S{"nothing", std::nullopt, "bin/b"}})}); },
         "파일을 풀지 못했어요(m). 안에 nothing이 없어요."},
        {"to with ..", [&] { return tool("t", {serve("p/d", data, "none", {S{std::nullopt, std::nullopt, "bin/../../x"}})}); },
         "파일을 풀지 못했어요(d). 허용되지 않는 경로예요: bin/../../x"},
        {"to absolute", [&] { return tool("t", {serve("p/d", data, "none", {S{std::nullopt, std::nullopt, "/tmp/x"}})}); },
         "파일을 풀지 못했어요(d). 허용되지 않는 경로예요: /tmp/x"},
        {"to a top folder", [&] { return tool("t", {serve("p/d", data, "none", {S{std::nullopt, std::nullopt, "bin/"}})}); },
         "파일을 풀지 못했어요(d). 허용되지 않는 경로예요: bin/"},
        {"from with ..", [&] { return tool("t", {serve("p/d", data, "none", {S{"../../x", std::nullopt, "bin/x"}})}); },
         "파일을 풀지 못했어요(d). 허용되지 않는 경로예요: ../../x"},
        {"link out", [&] { return tool("t", {serve("p/d", data, "none", {S{std::nullopt, "../../etc/passwd", "bin/x"}})}); },
         "파일을 풀지 못했어요(d). 허용되지 않는 경로예요: ../../etc/passwd"},
        {"absolute link", [&] { return tool("t", {serve("p/d", data, "none", {S{std::nullopt, "/bin/sh", "bin/x"}})}); },
         "파일을 풀지 못했어요(d). 허용되지 않는 경로예요: /bin/sh"},
        {"archive entry ..", [&] { return tool("t", {serve("p/dd.tar", dotdot, "tar", {S{std::nullopt, std::nullopt, "lib/x"}})}); },
         "파일을 풀지 못했어요(dd.tar). 허용되지 않는 경로예요: ../escaped"},
        {"archive entry absolute", [&] { return tool("t", {serve("p/ab.tar", absolute, "tar", {})}); },
         "파일을 풀지 못했어요(ab.tar). 허용되지 않는 경로예요: /tmp/escaped"},
        {"archive link out", [&] { return tool("t", {serve("p/l.zip", linkOut, "zip", {S{std::nullopt, std::nullopt, "lib/l"}})}); },
         "파일을 풀지 못했어요(l.zip). 허용되지 않는 경로예요: evil"},
        {"archive write through a link", [&] { return tool("t", {serve("p/w.tar", linkThenWrite, "tar", {})}); },
         "파일을 풀지 못했어요(w.tar). 압축 파일이 망가졌거나 풀 수 없는 형식이에요."},
    };
    // Must exist before the installs run. Otherwise a write through the archive's link would fail
    // for want of a target, and finding the folder empty afterwards would prove nothing.
    fs::create_directories(work.path() / "outside");
    fs::create_directories(root / "bin");
    std::ofstream(root / "bin" / "t") << "old";
    std::ofstream(root / "installed.json") << R"({"t": "0.9"})";
    // Taken once, because each case has to leave the folder as it found it. A case that does
    // change something therefore makes the ones after it fail as well, so look at the first
    // failure.
    const std::string before = snapshot(root);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        options.freeSpace = [&](const fs::path&) { return c.freeSpace; };
        try {
            // The catalog entry is built here, just before its install, so that the files it
            // serves are written within the case they belong to.
            install(c.make());
            ADD_FAILURE() << "installed";
        } catch (const ToolInstallError& e) {
            EXPECT_TRUE(e.description().starts_with(c.text)) << e.description();
            // The description is shown to the user, so it must not reveal where the install worked
            // on disk.
            EXPECT_EQ(e.description().find(work.path().string()), std::string::npos) << e.description();
        }
        EXPECT_EQ(snapshot(root), before);
        EXPECT_EQ(names(root.parent_path()), std::vector<std::string>{"tools"});
        EXPECT_TRUE(fs::is_empty(work.path() / "outside"));
        EXPECT_FALSE(fs::exists("/tmp/escaped"));
    }
}

// Catalogs and archives built to write outside the tools folder or to leave a
// half tool behind: each fails, nothing outside the tools folder changes (the
// sentinel folder two levels up included), the tools folder is exactly as it
// was, version record included, and nothing of the install is left beside it.
TEST_F(ToolInstallTest, HostileCatalogsAndArchivesChangeNothing) {
    using S = ToolCatalog::Step;
    const std::string data = "#!/bin/sh\n";
    // A link that stays inside where the archive puts it ...
    std::string movedLink = archive("tar", [](const fs::path& d) {
        fs::create_directories(d / "a/b/c");
        // In the archive, three levels up from a/b/c is the top of the unpacked tree, so the link
        // stays inside. Moved to bin/up it counts from bin: tools, box, sentinel. The payload step
        // to bin/up/escape-moved would then write into the sentinel folder.
        fs::create_symlink("../../..", d / "a/b/c/up");
        std::ofstream(d / "payload") << "escaped";
    });
    // ... and one inside a folder that a step moves up.
    std::string movedFolder = archive("tar", [](const fs::path& d) {
        fs::create_directories(d / "pkg/deep/x");
        // The step names the folder x and not the link, so the check has to look inside what it
        // moves. After the move to bin/x, three levels up are bin, tools and box, which is outside
        // the tools folder.
        fs::create_symlink("../../..", d / "pkg/deep/x/up");
        std::ofstream(d / "pkg/deep/x/tool") << "t";
    });
    std::string fifo = archive("tar", [](const fs::path& d) {
        // A fatal assertion is allowed here because the lambda returns void, but it leaves the
        // lambda alone; the test itself carries on.
        ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0644), 0);
        std::ofstream(d / "tool") << "t";
    });
    // Written as a bare archive header, because creating a real device node to pack would need
    // root.
    std::string device = pythonTar("import tarfile\ni = tarfile.TarInfo('null')\ni.type = tarfile.CHRTYPE\n"
                                   "i.devmajor, i.devminor, i.mode = 1, 3, 0o666\nt.addfile(i)\n");
    // 128 MiB of zeros in a few hundred kilobytes.
    std::string tarBomb = bomb("tar"), zipBomb = bomb("zip");
    std::string notZip = "this is not a zip archive";

    struct Case {
        const char* name;
        std::function<ToolCatalog::Tool()> make;
        // Two cases keep this loose. The device node is stopped at different points depending on
        // whether the test runs as root, so its text ends before the reason, and the step that
        // fails after an earlier one has an empty text, which matches any description.
        std::string text;  // prefix of the error's description
    } cases[] = {
        {"a link moved to where it leads out, then written through",
         [&] { return tool("t", {serve("p/m.tar", movedLink, "tar", {S{"a/b/c/up", std::nullopt, "bin/up"},
                                                                      S{"payload", std::nullopt, "bin/up/escape-moved"}})}); },
         "파일을 풀지 못했어요(m.tar). 허용되지 않는 경로예요: bin/up"},
        {"a link moved to where it leads out",
         [&] { return tool("t", {serve("p/m.tar", movedLink, "tar", {S{"a/b/c/up", std::nullopt, "lib/up"}})}); },
         "파일을 풀지 못했어요(m.tar). 허용되지 않는 경로예요: lib/up"},
        {"a link in a folder moved to where it leads out",
         [&] { return tool("t", {serve("p/f.tar", movedFolder, "tar", {S{"pkg/deep/x", std::nullopt, "bin/x"}})}); },
         "파일을 풀지 못했어요(f.tar). 허용되지 않는 경로예요: bin/x/up"},
        {"chained link steps",
         [&] { return tool("t", {serve("p/c", data, "none", {S{std::nullopt, "..", "lib/up"},
                                                              S{std::nullopt, "up/..", "lib/up2"},
                                                              S{"c", std::nullopt, "lib/up2/victim"}})}); },
         "파일을 풀지 못했어요(c). 허용되지 않는 경로예요: up/.."},
        {"a step through a link an earlier step made",
         [&] { return tool("t", {serve("p/c", data, "none", {S{std::nullopt, "..", "lib/up"},
                                                              S{"c", std::nullopt, "lib/up/bin/t"}})}); },
         "파일을 풀지 못했어요(c). 허용되지 않는 경로예요: lib/up/bin/t"},
        {"a step from behind a link of the archive",
         [&] { return tool("t", {serve("p/m.tar", movedLink, "tar", {S{"a/b/c/up/x", std::nullopt, "lib/x"}})}); },
         "파일을 풀지 못했어요(m.tar). 허용되지 않는 경로예요: a/b/c/up/x"},
        {"a FIFO", [&] { return tool("t", {serve("p/p.tar", fifo, "tar", {S{"pipe", std::nullopt, "bin/pipe"}})}); },
         "파일을 풀지 못했어요(p.tar). 허용되지 않는 경로예요: pipe"},
        // Made as root; refused by tar otherwise.
        {"a device node", [&] { return tool("t", {serve("p/d.tar", device, "tar", {S{"null", std::nullopt, "bin/null"}})}); },
         "파일을 풀지 못했어요(d.tar). "},
        {"a tar bomb", [&] { return tool("t", {serve("p/b.tar.gz", tarBomb, "tar", {S{std::nullopt, std::nullopt, "lib/b"}})}); },
         "파일을 풀지 못했어요(b.tar.gz). 풀어 보니 내려받은 크기에 비해 너무 커요."},
        {"a zip bomb", [&] { return tool("t", {serve("p/b.zip", zipBomb, "zip", {S{std::nullopt, std::nullopt, "lib/b"}})}); },
         "파일을 풀지 못했어요(b.zip). 풀어 보니 내려받은 크기에 비해 너무 커요."},
        {"two files of one name",
         [&] { return tool("t", {serve("one/t", "first", "none", {S{"t", std::nullopt, "lib/first"}}),
                                  serve("two/t", "second", "none", {S{"t", std::nullopt, "lib/second"}})}); },
         "파일을 풀지 못했어요(t). 이름이 같은 파일이 둘 있어요."},
        {"the second file fails after the first was placed",
         [&] { return tool("t", {serve("p/t", data, "none", {S{"t", std::nullopt, "bin/t"}}),
                                  serve("p/bad.zip", notZip, "zip", {})}); },
         "파일을 풀지 못했어요(bad.zip). "},
        {"a step fails after an earlier one was placed",
         [&] { return tool("t", {serve("p/h", data, "none", {S{"h", std::nullopt, "bin/t"},
                                                              S{std::nullopt, "t", "bin/t/x"}})}); },
         ""},
        {"a destination the installer keeps for itself",
         [&] { return tool("t", {serve("p/h", data, "none", {S{"h", std::nullopt, ".install-x/t"}})}); },
         "파일을 풀지 못했어요(h). 허용되지 않는 경로예요: .install-x/t"},
    };
    // Each case starts from the same folders.
    auto prepare = [&] {
        fs::remove_all(sentinel);
        fs::create_directories(root / "bin");
        // The chained link case aims at this folder. lib/up is "..", which is the tools folder;
        // lib/up2 is "up/..", which reads like lib but resolves through the first link to box.
        // lib/up2/victim would then be this folder.
        fs::create_directories(root.parent_path() / "victim");
        std::ofstream(root.parent_path() / "victim" / "keep") << "keep";
        // Also what lib/up/bin/t would reach through the link lib/up. That lies inside the tools
        // folder, and the step is still refused, since no step may pass through a link. In other
        // cases the old content shows whether a new bin/t was placed before the failure.
        std::ofstream(root / "bin" / "t") << "old";
        std::ofstream(root / "installed.json") << R"({"t": "0.9"})";
        // Covers the whole sentinel folder, so a stray file in box or above it shows up as well as
        // a change in the tools folder.
        return snapshot(sentinel);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = prepare();
        try {
            install(c.make());
            ADD_FAILURE() << "installed";
        } catch (const ToolInstallError& e) {
            EXPECT_TRUE(e.description().starts_with(c.text)) << e.description();
            EXPECT_EQ(e.description().find(work.path().string()), std::string::npos) << e.description();
        }
        EXPECT_EQ(snapshot(sentinel), before);
    }
}

// A listing that the output cap cut short could hide any member: refused.
TEST_F(ToolInstallTest, AListingCutShortIsRefused) {
    struct CutListing final : sys::CommandRunner {
        sys::ChildProcess::Result run(const sys::ChildProcess::Request& r) const override {
            auto result = sys::CommandRunner::system().run(r);
            // The real listing is complete and just the flag is changed, so the refusal can come
            // from nothing but the flag. This relies on the installer passing "-tf" as an argument
            // of its own; with another spelling the install would succeed and the test would
            // report "installed".
            if (std::find(r.argv.begin(), r.argv.end(), "-tf") != r.argv.end()) result.outCut = true;
            return result;
        }
    } cut;
    options.runner = &cut;
    std::string tar = archive("tar", [](const fs::path& d) { std::ofstream(d / "tool") << "t"; });
    try {
        install(tool("t", {serve("p/t.tar", tar, "tar", {{"tool", std::nullopt, "bin/t"}})}));
        ADD_FAILURE() << "installed";
    } catch (const ToolInstallError& e) {
        EXPECT_EQ(e.description(), "파일을 풀지 못했어요(t.tar). 풀어 보니 내려받은 크기에 비해 너무 커요.");
    }
    // The test never creates bin, so its absence shows that the step was not carried out.
    EXPECT_FALSE(fs::exists(root / "bin"));
}

// An unpacked file that also has a name outside the unpacked tree (an unpacker
// that followed a hard link member out) is refused: placing it would make the
// outside file a program of the tools folder and change its permissions.
TEST_F(ToolInstallTest, AnUnpackedFileWithANameOutsideIsRefused) {
    const fs::path outside = sentinel / "victim";
    fs::create_directories(sentinel);
    std::ofstream(outside) << "keep";
    // 0600 differs from the 0755 given to installed programs, so a change made through the second
    // name would be visible at the end.
    fs::permissions(outside, fs::perms::owner_read | fs::perms::owner_write);
    struct LinkingUnpacker final : sys::CommandRunner {
        fs::path outside;
        sys::ChildProcess::Result run(const sys::ChildProcess::Request& r) const override {
            auto result = sys::CommandRunner::system().run(r);
            // Works after the real unpacker has finished and takes the folder named after "-C" as
            // the unpacked tree. Both ends lie below the same work folder, as a hard link cannot
            // cross file systems. A second command with -C on the same folder would throw here,
            // because the name "linked" would already exist.
            if (auto c = std::find(r.argv.begin(), r.argv.end(), "-C"); c != r.argv.end())
                fs::create_hard_link(outside, fs::path(*(c + 1)) / "linked");
            return result;
        }
    } unpacker;
    unpacker.outside = outside;
    options.runner = &unpacker;
    std::string tar = archive("tar", [](const fs::path& d) { std::ofstream(d / "tool") << "t"; });
    try {
        // "linked" is not a member of the archive, so a check of the listing cannot notice it; the
        // unpacked tree itself has to be examined. Compare the first test, where two names of one
        // file are accepted because both lie inside.
        install(tool("t", {serve("p/t.tar", tar, "tar", {{"linked", std::nullopt, "bin/t"}})}));
        ADD_FAILURE() << "installed";
    } catch (const ToolInstallError& e) {
        EXPECT_EQ(e.description(), "파일을 풀지 못했어요(t.tar). 허용되지 않는 파일이 있어요.");
    }
    EXPECT_FALSE(fs::exists(root / "bin"));
    EXPECT_EQ(mode(outside), 0600u);
}

// What a crashed install left beside the tools folder is removed by the next
// one; the folder of an install still running (its lock held) is not.
TEST_F(ToolInstallTest, LeftoversOfACrashedInstallAreRemoved) {
    fs::create_directories(root);
    // The names have to follow the pattern the installer uses for its own folders; with any other
    // name the crashed one would stay and the test would fail.
    const fs::path crashed = root.parent_path() / ".tools-install-a1b2c3";
    const fs::path running = root.parent_path() / ".tools-install-d4e5f6";
    fs::create_directories(crashed / "new" / "bin");
    std::ofstream(crashed / "new" / "bin" / "half") << "half";
    fs::create_directories(running);
    const int held = ::open(running.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // A flock lock belongs to the open file description, not to the process. The installer's own
    // open of this folder therefore conflicts with it even though both happen in one process, and
    // the test can stand in for a second running install.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    install(tool("t", {serve("p/t", "#!/bin/sh\n", "none", {{"t", std::nullopt, "bin/t"}})}));
    ::close(held);
    EXPECT_FALSE(fs::exists(crashed));
    EXPECT_TRUE(fs::exists(running));
    EXPECT_EQ(readFile(root / "bin" / "t"), "#!/bin/sh\n");
}

// A tools folder that is a mount point cannot be replaced whole: the install
// builds inside it and exchanges the entries it changes, and a failure still
// leaves it as it was.
TEST_F(ToolInstallTest, AMountedToolsFolderIsChangedEntryByEntry) {
    ovrane::testing::SmallVolume volume(root, "16m");
    if (!volume.mounted()) GTEST_SKIP() << volume.skipReason;
    using S = ToolCatalog::Step;
    // Made after mounting, so the content lies on the volume; anything created at this path
    // earlier would be hidden beneath the mount.
    fs::create_directories(root / "bin");
    std::ofstream(root / "bin" / "old") << "old";
    fs::create_directories(root / "keep");
    std::ofstream(root / "keep" / "k") << "k";
    install(tool("a", {serve("p/a", "#!/bin/sh\n", "none", {S{"a", std::nullopt, "bin/a"},
                                                            S{std::nullopt, "../bin/a", "lib/a"}})}));
    EXPECT_EQ(readFile(root / "bin" / "a"), "#!/bin/sh\n");
    // bin is one of the entries that change, so its exchange must carry over the files that were
    // already in it.
    EXPECT_EQ(readFile(root / "bin" / "old"), "old");
    EXPECT_EQ(fs::read_symlink(root / "lib" / "a"), "../bin/a");
    EXPECT_EQ(ToolInstall::installedVersions(root), (std::map<std::string, std::string>{{"a", "1.0"}}));
    // The work happens inside the tools folder here, so a leftover would show up in this list and
    // not beside root.
    EXPECT_EQ(names(root), (std::vector<std::string>{"bin", "installed.json", "keep", "lib"}));

    const std::string before = snapshot(root);
    try {
        // The first file is good and the second is no archive, so the failure comes when bin/b may
        // already have been prepared.
        install(tool("b", {serve("p/b", "#!/bin/sh\n", "none", {S{"b", std::nullopt, "bin/b"}}),
                           serve("p/bad.zip", "not a zip", "zip", {})}));
        ADD_FAILURE() << "installed";
    } catch (const ToolInstallError&) {
    }
    EXPECT_EQ(snapshot(root), before);
}

// A tools folder on a small volume of its own that fills while the file
// arrives: told as a full disk, never as a broken connection.
TEST_F(ToolInstallTest, FullVolumeReadsAsAFullDisk) {
    ovrane::testing::SmallVolume volume(root, "256k");
    if (!volume.mounted()) GTEST_SKIP() << volume.skipReason;
    try {
        // 1 MiB cannot fit on a volume of 256 KiB. The freeSpace stub gives no figure, so the
        // shortage has to come to light while the file is being written, and the kind and text
        // must still name the disk.
        install(tool("big", {serve("big/t", ovrane::testing::generatedBytes(1024 * 1024, 3), "none", {})}));
        ADD_FAILURE() << "installed";
    } catch (const ToolInstallError& e) {
        EXPECT_EQ(e.kind(), ToolInstallError::Kind::system);
        EXPECT_EQ(e.description(), "저장 공간이 가득 찼어요. 공간을 비운 뒤 다시 시도해 주세요.");
    }
}

TEST_F(ToolInstallTest, ProgressFractionsAcrossFiles) {
    // Sizes of 100 and 300 bytes make a total of 400, so the second file starts at a quarter. The
    // step lists are empty: nothing is placed, but the download and the version record still
    // happen.
    auto t = tool("p", {serve("a", std::string(100, 'a'), "none", {}), serve("b", std::string(300, 'b'), "none", {})});
    server.setMode(R"({"path": "/b", "mode": "trickle", "n": 50, "ms": 20})");
    std::vector<double> progress;
    install(t, &progress);
    // Comparing doubles for equality works here because 150 / 400 is 3/8, which binary floating
    // point holds exactly.
    EXPECT_NE(std::find(progress.begin(), progress.end(), 0.375), progress.end());  // 100 + 50 of 400
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_LE(progress.back(), 1.0);

    // A tool of 0 bytes counts its total as 1: every report is 1.
    auto zero = tool("z", {serve("e", "", "none", {})});
    progress.clear();
    install(zero, &progress);
    for (double f : progress) EXPECT_EQ(f, 1.0);
    // operator[] on the returned map gives an empty string for a missing tool, so a lost record
    // shows up as a plain mismatch.
    EXPECT_EQ(ToolInstall::installedVersions(root)["z"], "1.0");
}

TEST_F(ToolInstallTest, ConcurrentInstallsKeepBothRecords) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        std::string n = std::to_string(i);
        auto t = tool(std::string("tool").append(n), {serve(std::string("c").append(n), "x", "none", {})});
        // Captures t by value because the local ends with this turn of the loop while the thread
        // may still be running. An exception that left the thread's function would end the whole
        // test program.
        threads.emplace_back([this, t] { install(t); });
    }
    for (auto& th : threads) th.join();
    auto versions = ToolInstall::installedVersions(root);
    // Each install reads installed.json, adds its tool and writes it back. Unless these updates
    // take turns, two installs can start from the same content and the later write drops the
    // other's record, leaving fewer than four.
    EXPECT_EQ(versions.size(), 4u);
}

// The reader has to give an empty map, and not throw, for a version that is a number, for text
// that is not JSON, for a top level that is an array and for a folder that does not exist.
TEST(ToolInstalledVersions, LenientReading) {
    TempDir dir;
    struct Case {
        const char* text;
        std::map<std::string, std::string> expected;
    } cases[] = {
        {R"({"a": "1", "b": "2"})", {{"a", "1"}, {"b", "2"}}},
        {R"({"a": 1})", {}},
        {"not json", {}},
        {"[]", {}},
    };
    for (const auto& c : cases) {
        dir.write("installed.json", c.text);
        EXPECT_EQ(ToolInstall::installedVersions(dir.path()), c.expected) << c.text;
    }
    EXPECT_TRUE(ToolInstall::installedVersions(dir.path() / "absent").empty());
}

}  // namespace
}  // namespace ovrane::checks
