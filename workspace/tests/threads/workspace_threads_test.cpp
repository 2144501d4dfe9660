// Workspace behaviours that run on several threads at once: resolution asked
// from many threads, and tools reading while another thread swaps folders.
#include "../fixture.h"
#include "descriptors.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace ovrane::workspace;
using namespace ovrane::workspace::testing;
using ovrane::testing::TempDir;

namespace {

// "~" is the current user's home, "~name" the named user's (from the password
// database), and an unknown name stays an ordinary relative path. Resolution
// runs on any thread, so the expansion is asked from several at once.
TEST(Workspace, TildeExpansion) {
    TempDir t;
    ScopedEnvHome home(t.path());
    passwd entry{};
    passwd* me = nullptr;
    char buffer[16384];
    ASSERT_EQ(getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &me), 0);
    ASSERT_NE(me, nullptr);
    const std::string name = me->pw_name, ownHome = Workspace::normalise(me->pw_dir);
    const std::string cwd = fs::current_path().string();
    struct Case { std::string path, normalised; };
    const std::vector<Case> cases{
        {"~", t.path().string()},
        {"~/a/../b/", (t.path() / "b").string()},
        {"~" + name, ownHome},
        {"~" + name + "/x", (ownHome == "/" ? "" : ownHome) + "/x"},
        {"~no-such-user-for-ovrane/x", cwd + "/~no-such-user-for-ovrane/x"},
    };
    std::vector<std::thread> threads;
    std::atomic<int> wrong = 0;
    for (int n = 0; n < 4; ++n)
        threads.emplace_back([&] {
            for (int round = 0; round < 200; ++round)
                for (const auto& c : cases)
                    if (Workspace::normalise(c.path) != c.normalised) ++wrong;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, 0);
    for (const auto& c : cases) EXPECT_EQ(Workspace::normalise(c.path), c.normalised) << c.path;
}

// A thread keeps exchanging a folder of the root with a link to a folder
// outside while the tools read through it. Whatever the timing, no tool
// returns what lies outside: the swapped folder is refused or read as the
// folder it was when checked. Run with openat2 and with the openat walk.
TEST(LinkRace, SwappedFolderNeverLeadsOutside) {
    for (bool openat2 : {true, false}) {
        SCOPED_TRACE(openat2 ? "openat2" : "openat walk");
        detail::allowOpenat2(openat2);
        TempDir t;
        const fs::path r = t.path() / "r";
        t.write("r/d/x.txt", "inside\n");
        t.write("outside/x.txt", "leaked-secret-text\n");
        t.write("outside/only_outside.txt", "leaked-secret-text\n");
        symlinkTo(t.path() / "outside", r / "l");
        WorkspaceTools tools(workspaceOf({r}));

        std::atomic<bool> stop = false;
        std::atomic<int> swaps = 0;
        std::thread swapper([&] {
            const std::string d = (r / "d").string(), l = (r / "l").string();
            while (!stop)
                if (renameat2(AT_FDCWD, d.c_str(), AT_FDCWD, l.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
        });
        int leaks = 0;
        for (int i = 0; i < 120; ++i) {
            auto noOutside = [&](const ToolOutcome& out) {
                if (out.text.find("leaked-secret-text") != std::string::npos ||
                    out.text.find("only_outside") != std::string::npos)
                    ++leaks;
            };
            noOutside(call(tools, "read_file", R"({"path":"d/x.txt"})"));
            noOutside(call(tools, "grep", R"({"pattern":"secret","output_mode":"content"})"));
            noOutside(call(tools, "grep", R"({"pattern":"secret","path":"d","output_mode":"content"})"));
            noOutside(call(tools, "glob", R"({"pattern":"*.txt","path":"d"})"));
            noOutside(call(tools, "list_dir", R"({"path":"d"})"));
        }
        stop = true;
        swapper.join();
        EXPECT_GT(swaps.load(), 20);
        EXPECT_EQ(leaks, 0);
    }
    detail::allowOpenat2(true);
}

}  // namespace
