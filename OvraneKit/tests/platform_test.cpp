/*
 * Checks folder locations, tool lookup, install prefixes and process killing against real
 * environment variables, files and child processes. Most tests walk a table of rows: scoped guards
 * set the variables, a static call reads them, and the result is compared as an exact string, so a
 * guard must still be alive when the call is made. The lookup tests use a tree of real files, and
 * the kill test forks children and judges them by their wait status.
 */
#include "ovrane/kit/system/platform.h"
#include "ovrane/kit/answer/verify_tools.h"

#include "test_support.h"
#include "tool_tree.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace ovrane {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::ToolTree;
using Opt = std::optional<std::string>;

TEST(Platform, DataToolsAndCacheFolders) {
    struct Row {
        // An empty optional leaves the variable unset, an empty string sets it to nothing. The
        // first and third rows expect the same folders, so an empty setting counts as none here.
        Opt home, xdg, data, tools, xdgCache;
        std::string expectedData, expectedTools, expectedCache;
    } rows[] = {
        {"/h", {}, {}, {}, {}, "/h/.local/share/OVRANE", "/h/.local/share/OVRANE/tools", "/h/.cache/OVRANE"},
        {"/h/", {}, {}, {}, {}, "/h/.local/share/OVRANE", "/h/.local/share/OVRANE/tools", "/h/.cache/OVRANE"},
        {"/h", "", "", "", "", "/h/.local/share/OVRANE", "/h/.local/share/OVRANE/tools", "/h/.cache/OVRANE"},
        {"/h", {}, "/tmp/d", {}, {}, "/tmp/d", "/h/.local/share/OVRANE/tools", "/h/.cache/OVRANE"},
        {"/h", {}, "/tmp/d/ ", "rel/t/", {}, "/tmp/d/ ", "rel/t/", "/h/.cache/OVRANE"},  // taken unchanged
        {"/h", "/x", {}, {}, "/c", "/x/OVRANE", "/x/OVRANE/tools", "/c/OVRANE"},
        {"/h", "/x", "/d", "/t", {}, "/d", "/t", "/h/.cache/OVRANE"},
        // The XDG rule ignores relative paths, for the cache as for the data.
        {"/h", "relative", {}, {}, "cache", "/h/.local/share/OVRANE", "/h/.local/share/OVRANE/tools",
         "/h/.cache/OVRANE"},
        {"/", {}, {}, {}, {}, "/.local/share/OVRANE", "/.local/share/OVRANE/tools", "/.cache/OVRANE"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.expectedData + " " + r.expectedTools + " " + r.expectedCache);
        // The guards last until the end of the iteration, so all the calls below see this row's
        // values.
        ScopedEnv home("HOME", r.home), xdg("XDG_DATA_HOME", r.xdg), data("OVRANE_DATA_DIR", r.data),
            tools("OVRANE_TOOLS_DIR", r.tools), cache("XDG_CACHE_HOME", r.xdgCache);
        EXPECT_EQ(sys::Platform::appDataDirectory(), r.expectedData);
        EXPECT_EQ(sys::Platform::appToolsDirectory(), r.expectedTools);
        EXPECT_EQ(sys::Platform::appCacheDirectory(), r.expectedCache);
        // The extra folders follow the tools folder, not the data folder: with OVRANE_DATA_DIR at
        // /tmp/d and no tools setting, the last entry is still /h/.local/share/OVRANE/tools/bin.
        // The join is plain, so a tools folder of rel/t/ gives rel/t//bin.
        EXPECT_EQ(sys::Platform::extraToolDirectories(),
                  (std::vector<std::string>{"/home/linuxbrew/.linuxbrew/bin", "/usr/local/bin", r.expectedTools + "/bin"}));
        EXPECT_EQ(sys::Platform::defaultToolPath(),
                  "/home/linuxbrew/.linuxbrew/bin:/usr/local/bin:/usr/bin:/bin:" + r.expectedTools + "/bin");
    }
}

TEST(Platform, StateFolderFollowsTheXdgRule) {
    struct Row {
        Opt home, xdgState;
        std::string expected;
    } rows[] = {
        {"/h", {}, "/h/.local/state/OVRANE"},
        {"/h/", "", "/h/.local/state/OVRANE"},
        {"/h", "relative", "/h/.local/state/OVRANE"},
        {"/h", "/s", "/s/OVRANE"},
        {"/", {}, "/.local/state/OVRANE"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.expected);
        ScopedEnv home("HOME", r.home), state("XDG_STATE_HOME", r.xdgState);
        EXPECT_EQ(sys::Platform::appStateDirectory(), r.expected);
    }
}

TEST(Platform, EnvironmentIsReadAtEveryCall) {
    {
        ScopedEnv v("OVRANE_PLATFORM_TEST", "");
        EXPECT_EQ(sys::Platform::environment("OVRANE_PLATFORM_TEST"), "");
        ScopedEnv path("PATH", "");
        EXPECT_EQ(sys::Platform::searchPath(), "");
    }
    // The guard ended with its block, so a value remembered from the earlier call would fail here.
    // Unset gives nullopt, which must stay apart from the empty string above.
    EXPECT_EQ(sys::Platform::environment("OVRANE_PLATFORM_TEST"), std::nullopt);
    {
        ScopedEnv path("PATH", std::nullopt);
        EXPECT_EQ(sys::Platform::searchPath(), std::nullopt);
    }
    ScopedEnv path("PATH", "/a:/b");
    EXPECT_EQ(sys::Platform::searchPath(), "/a:/b");
    EXPECT_TRUE(sys::Platform::baseEnvironment().empty());
    // One empty suffix rather than an empty list, so a loop over the suffixes still tries the bare
    // name once.
    EXPECT_EQ(sys::Platform::executableSuffixes(), std::vector<std::string>{""});
}

TEST(Platform, IsRunnable) {
    ToolTree t;
    struct Row {
        std::string path;
        bool runnable;
    } rows[] = {
        {t.at("b/both"), true},       {t.at("a/plain"), false},          {t.at("a/folder"), false},
        {t.at("b/linked"), true},     {t.at("a/dangling"), false},       {t.at("nothing"), false},
        {"", false},                  {t.at("b/both") + '\0' + "x", false},
        {t.at("a/onlyGroup"), geteuid() == 0},  // root may run anything with an execute bit
    };
    // The path with an embedded NUL begins with the name of a runnable file. Cut off at the NUL,
    // as a C string would be, it would wrongly pass.
    for (const auto& r : rows) EXPECT_EQ(sys::Platform::isRunnable(r.path), r.runnable) << r.path;
}

TEST(Platform, FreeSpaceAndBundledResources) {
    TempDir dir;
    const auto free = sys::Platform::availableBytes(dir.path().string());
    ASSERT_TRUE(free.has_value());
    EXPECT_GE(*free, 0);
    // Here too the path before the NUL is a folder that exists, so only a check of the full string
    // gives nullopt.
    for (const std::string& bad : {(dir.path() / "missing").string(), dir.path().string() + '\0' + "x", std::string()})
        EXPECT_EQ(sys::Platform::availableBytes(bad), std::nullopt) << bad;
    // share/ovrane beside the folder that holds the running program.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
    // The first parent_path drops the program's name and the second its folder, so /b/tests/prog
    // leads to /b/share/ovrane.
    EXPECT_EQ(sys::Platform::bundledResources(), (program.parent_path().parent_path() / "share" / "ovrane").string());
}

// The prefix whose share/ovrane and libexec/ovrane the program uses, for the
// program at each place it is installed or built.
TEST(Platform, InstallPrefixOfEachProgramPlace) {
    const struct {
        const char* program;
        const char* prefix;
    } rows[] = {
        {"/usr/bin/ovrane", "/usr"},
        {"/usr/libexec/ovrane/ovrane", "/usr"},        // started by the installed command
        {"/opt/o/libexec/ovrane/ovrane", "/opt/o"},
        {"/home/u/build/OVRANE/ovrane", "/home/u/build"},  // run from the build folder
        {"/srv/ovrane/ovrane", "/srv"},                // a folder named ovrane elsewhere is an ordinary one
        {"/usr/libexec/other/ovrane", "/usr/libexec"},
    };
    // Normally two levels go: /usr/bin/ovrane becomes /usr. A program in libexec/ovrane loses
    // three, and both folder names must match, since /usr/libexec/other/ovrane loses only two.
    for (const auto& r : rows) EXPECT_EQ(sys::Platform::installPrefix(r.program), r.prefix) << r.program;
}

TEST(Platform, FindSearchesThePathThenTheExtraFolders) {
    ToolTree t;
    const std::string a = t.at("a"), b = t.at("b"), c = t.at("c");
    struct Row {
        std::string name;
        Opt searchPath;
        Opt expected;
    } rows[] = {
        {"both", a + ":" + b, b + "/both"},                  // the unrunnable one in a is passed over
        {"folder", a + ":" + b, b + "/folder"},              // so is a folder named like the tool
        {"dangling", a + "::" + c, c + "/dangling"},         // empty entries are dropped
        {"linked", b + "/:" + c, b + "//linked"},            // plain concatenation
        {"plain", a, std::nullopt},
        {"installed", b, b + "/installed"},                  // the caller's path comes first
        {"installed", std::nullopt, t.at("tools") + "/bin/installed"},
        {"installed", "", t.at("tools") + "/bin/installed"},
        {"installed", ":::", t.at("tools") + "/bin/installed"},
        {"real", b, std::nullopt},
        {"c/real", t.dir.path().string(), c + "/real"},      // the name is used unchanged
    };
    // Unset, empty and all-colon paths name no folder to search, so those three rows fall through
    // to the tools folder.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name + " in " + r.searchPath.value_or("(none)"));
        EXPECT_EQ(sys::Platform::find(r.name, r.searchPath), r.expected);
        EXPECT_EQ(VerifyTools::path(r.name, r.searchPath), r.expected);
    }
}

// Runs `body` in a child in a process group of its own and returns its wait status.
template <class F>
int inOwnProcessGroup(F body) {
    pid_t child = fork();
    if (child == 0) {
        // Alone in its own group, the child is the only process a group kill could reach; without
        // this the test runner itself would be hit.
        setpgid(0, 0);
        body();
        // _exit skips the exit handlers and buffered output inherited from the parent. Code 7
        // tells that body returned and the child lived.
        _exit(7);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

TEST(Platform, ForceKill) {
    // 0 and negative ids would name process groups; they are ignored. The child
    // would die by its own hand if they were not.
    for (int which : {0, 1}) {
        // getpgrp runs inside the child, after setpgid, so the negative id names the child's own
        // group.
        int status = inOwnProcessGroup([which] { sys::Platform::forceKill(which == 0 ? 0 : -getpgrp()); });
        ASSERT_TRUE(WIFEXITED(status)) << which;
        EXPECT_EQ(WEXITSTATUS(status), 7);
    }
    pid_t child = fork();
    if (child == 0) {
        for (;;) pause();
    }
    sys::Platform::forceKill(child);
    int status = 0;
    // This wait blocks until the child ends, so a kill that never arrives shows as a hang. It also
    // reaps the child, which the last call depends on.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    sys::Platform::forceKill(child);  // reaped already: nothing happens
}

TEST(VerifyTools, NamesAndTitles) {
    EXPECT_EQ(VerifyTools::all(), (std::vector<std::string>{"terraform", "kubeconform", "helm", "aws", "actionlint",
                                                            "hadolint", "docker", "gh"}));
    const char* titles[] = {"terraform validate · Terraform", "kubeconform · 쿠버네티스 매니페스트",
                            "helm · Helm 명령과 옵션",        "AWS CLI · 명령과 옵션",
                            "actionlint · GitHub Actions",     "hadolint · Dockerfile",
                            "docker · Compose 파일과 명령",    "gh · GitHub CLI 명령"};
    // Names and titles pair up by position, so a new tool needs its title at the same index and a
    // higher bound here.
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(VerifyTools::title(VerifyTools::all()[i]), titles[i]);
    // An unknown name comes back as its own title. The match is exact: a capital letter or a
    // trailing space makes the name unknown.
    for (const char* other : {"Terraform", "", "aws ", "kubectl"}) EXPECT_EQ(VerifyTools::title(other), other);
}

}  // namespace
}  // namespace ovrane
