// Tool installs against the loopback test server, with real zip and tar
// archives (hostile ones included) built by the test.
#include "ovrane/checks/tool_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "http_test_server.h"
#include "ovrane/kit/sha256.h"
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

unsigned mode(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// A listing of every entry below the folder (links not followed), with kinds
// and contents, to show that a failed install changed nothing.
std::string snapshot(const fs::path& root) {
    std::string out;
    if (!fs::exists(root)) return out;
    std::vector<std::string> lines;
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
        std::string rel = it->path().lexically_relative(root).string();
        if (it->is_symlink()) lines.push_back(rel + " -> " + fs::read_symlink(it->path()).string());
        else if (it->is_directory()) lines.push_back(rel + "/");
        else lines.push_back(rel + " = " + readFile(it->path()));
    }
    std::sort(lines.begin(), lines.end());
    for (auto& l : lines) out += l + "\n";
    return out;
}

class ToolInstallTest : public ::testing::Test {
protected:
    ScopedEnv noProxy{"http_proxy", std::nullopt};
    TempDir served, work;
    fs::path root = work.path() / "tools";
    HttpTestServer server{served.path()};
    ToolInstall::Options options;

    void SetUp() override {
        options.allowLoopbackHttp = true;
        options.stallTimeout = 500ms;
        options.freeSpace = [](const fs::path&) { return std::optional<std::int64_t>(); };
        options.unpackTimeout = 30;
    }

    // Serves `data` under `path` and describes it as a catalog file.
    ToolCatalog::File serve(const std::string& path, const std::string& data, const std::string& unpack,
                            std::vector<ToolCatalog::Step> steps) {
        served.write(path, data);
        std::string digest = Sha256::hexOf(data);
        for (auto& c : digest) c = static_cast<char>(std::toupper(c));
        return {path, static_cast<std::int64_t>(data.size()), digest, unpack, std::move(steps)};
    }

    // Builds an archive with the real zip or tar from a folder made by `make`.
    std::string archive(const std::string& kind, const std::function<void(const fs::path&)>& make,
                        const std::vector<std::string>& extraArgs = {}) {
        fs::path src = work.path() / std::string("src-").append(std::to_string(counter++));
        fs::create_directories(src);
        make(src);
        fs::path out = work.path() / std::string("a").append(std::to_string(counter++)).append(".").append(kind);
        std::vector<std::string> argv = kind == "zip" ? std::vector<std::string>{"zip", "-qry", out.string(), "."}
                                                      : std::vector<std::string>{"tar", "-cf", out.string(), "."};
        argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
        auto r = ovrane::testing::run(argv, {}, {}, src);
        EXPECT_EQ(r.exitCode, 0) << argv[0] << " is missing or failed: " << r.err;
        return readFile(out);
    }

    ToolCatalog::Tool tool(std::string name, std::vector<ToolCatalog::File> files) {
        std::int64_t bytes = 0;
        for (const auto& f : files) bytes += f.bytes;
        return {std::move(name), "1.0", bytes, std::move(files), std::nullopt};
    }

    void install(const ToolCatalog::Tool& t, std::vector<double>* progress = nullptr) {
        ToolInstall::install(t, server.base() + "//", root, [&](double f) {
            if (progress) progress->push_back(f);
        }, options);
    }

    int counter = 0;
};

TEST_F(ToolInstallTest, InstallsEveryKindAndRecordsTheVersion) {
    std::string zip = archive("zip", [](const fs::path& d) {
        std::ofstream(d / "kubeconform") << "#!/bin/sh\necho kc\n";
        std::ofstream(d / "LICENSE") << "license";
    });
    std::string tar = archive("tar", [](const fs::path& d) {
        fs::create_directories(d / "registry/hashicorp/aws/5.0.0/linux_amd64");
        std::ofstream(d / "registry/hashicorp/aws/5.0.0/linux_amd64/terraform-provider-aws_v5") << "plugin";
        std::ofstream(d / "registry/readme") << "r";
    });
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
    EXPECT_NE(mode(root / "terraform-plugins/registry/readme"), 0755u);
    EXPECT_EQ(mode(root / "lib" / "hadolint"), 0755u);  // "none" files are programs
    EXPECT_EQ(fs::read_symlink(root / "bin" / "hadolint"), "../lib/hadolint");
    EXPECT_EQ(ToolInstall::installedVersions(root), (std::map<std::string, std::string>{{"kit", "1.0"}, {"other", "2"}}));
    EXPECT_TRUE(fs::is_empty(root / ".downloads"));
    EXPECT_TRUE(fs::is_empty(root / ".staging"));

    // Progress: monotonic, within 0..1, reaching 1.
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_GE(progress.front(), 0.0);
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    auto entries = json::parse(server.log());
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]["path"], "/z/kc.zip");  // the base's trailing slashes are not doubled
    EXPECT_EQ(entries[0]["ua"], "OVRANE");
}

TEST_F(ToolInstallTest, FailuresLeaveTheToolsFolderAsItWas) {
    const std::string data = "#!/bin/sh\n";
    std::string dotdot = archive("tar", [](const fs::path& d) { std::ofstream(d / "x") << "x"; },
                                 {"--transform", "s,^\\./x,../escaped,"});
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
        fs::create_directories(extra / "evil");
        std::ofstream(extra / "evil" / "pwn") << "pwn";
        fs::path tarPath = work.path() / "through.tar";
        std::ofstream(tarPath, std::ios::binary) << linkThenWrite;
        auto r = ovrane::testing::run({"tar", "-rf", tarPath.string(), "-C", extra.string(), "evil/pwn"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        linkThenWrite = readFile(tarPath);
    }
    std::string notZip = "this is not a zip archive";
    served.write("slow/tool", data);
    server.setMode(R"({"path": "/slow/tool", "mode": "stall", "n": 2})");
    served.write("gone/tool", data);
    server.setMode(R"({"path": "/gone/tool", "mode": "status", "n": 404})");
    served.write("moved/tool", data);
    server.setMode(R"({"path": "/moved/tool", "mode": "redirect", "to": "http://example.invalid/tool"})");

    using S = ToolCatalog::Step;
    auto good = [&](const std::string& path) { return serve(path, data, "none", {S{std::nullopt, std::nullopt, "bin/t"}}); };
    struct Case {
        const char* name;
        std::function<ToolCatalog::Tool()> make;
        std::string text;  // prefix of the error's description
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
        {"not an archive", [&] { return tool("t", {serve("p/bad.zip", notZip, "zip", {})}); },
         "파일을 풀지 못했어요(bad.zip). "},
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
         "파일을 풀지 못했어요(w.tar). "},
    };
    fs::create_directories(work.path() / "outside");
    fs::create_directories(root / "bin");
    std::ofstream(root / "bin" / "t") << "old";
    std::ofstream(root / "installed.json") << R"({"t": "0.9"})";
    const std::string before = snapshot(root);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        options.freeSpace = [&](const fs::path&) { return c.freeSpace; };
        try {
            install(c.make());
            ADD_FAILURE() << "installed";
        } catch (const ToolInstallError& e) {
            EXPECT_TRUE(e.description().starts_with(c.text)) << e.description();
        }
        std::string after = snapshot(root);
        // Only the empty work folders may have appeared.
        for (const char* folder : {".downloads/\n", ".staging/\n"}) {
            auto at = after.find(folder);
            if (at != std::string::npos) after.erase(at, std::string(folder).size());
        }
        EXPECT_EQ(after, before);
        EXPECT_TRUE(fs::is_empty(work.path() / "outside"));
        EXPECT_FALSE(fs::exists("/tmp/escaped"));
    }
}

// A tools folder on a small volume of its own that fills while the file
// arrives: told as a full disk, never as a broken connection.
TEST_F(ToolInstallTest, FullVolumeReadsAsAFullDisk) {
    ovrane::testing::SmallVolume volume(root, "256k");
    if (!volume.mounted()) GTEST_SKIP() << volume.skipReason;
    try {
        install(tool("big", {serve("big/t", ovrane::testing::generatedBytes(1024 * 1024, 3), "none", {})}));
        ADD_FAILURE() << "installed";
    } catch (const ToolInstallError& e) {
        EXPECT_EQ(e.kind(), ToolInstallError::Kind::system);
        EXPECT_EQ(e.description(), "저장 공간이 가득 찼어요. 공간을 비운 뒤 다시 시도해 주세요.");
    }
}

TEST_F(ToolInstallTest, ProgressFractionsAcrossFiles) {
    auto t = tool("p", {serve("a", std::string(100, 'a'), "none", {}), serve("b", std::string(300, 'b'), "none", {})});
    server.setMode(R"({"path": "/b", "mode": "trickle", "n": 50, "ms": 20})");
    std::vector<double> progress;
    install(t, &progress);
    EXPECT_NE(std::find(progress.begin(), progress.end(), 0.375), progress.end());  // 100 + 50 of 400
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_LE(progress.back(), 1.0);

    // A tool of 0 bytes counts its total as 1: every report is 1.
    auto zero = tool("z", {serve("e", "", "none", {})});
    progress.clear();
    install(zero, &progress);
    for (double f : progress) EXPECT_EQ(f, 1.0);
    EXPECT_EQ(ToolInstall::installedVersions(root)["z"], "1.0");
}

TEST_F(ToolInstallTest, ConcurrentInstallsKeepBothRecords) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        std::string n = std::to_string(i);
        auto t = tool(std::string("tool").append(n), {serve(std::string("c").append(n), "x", "none", {})});
        threads.emplace_back([this, t] { install(t); });
    }
    for (auto& th : threads) th.join();
    auto versions = ToolInstall::installedVersions(root);
    EXPECT_EQ(versions.size(), 4u);
}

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
