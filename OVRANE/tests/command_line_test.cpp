// The program's command line as a user meets it (--help, --version: text on
// standard output, status 0, no window), and its log file.
#include "app/command_line.h"
#include "app/log_file.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

using ovrane::testing::ScopedEnv;
using ovrane::testing::TempDir;
namespace LogFile = ovrane::app::LogFile;
namespace fs = std::filesystem;
using ovrane::testing::readFile;


// Without a display or a platform setting: a program that went on to open its
// window would fail to start Qt and end with an error.
TEST(CommandLine, HelpAndVersionAnswerWithoutAWindow) {
    TempDir home;
    ScopedEnv platform("QT_QPA_PLATFORM", std::nullopt), display("DISPLAY", std::nullopt),
        wayland("WAYLAND_DISPLAY", std::nullopt), homeVar("HOME", home.path().string()),
        state("XDG_STATE_HOME", (home.path() / "state").string());
    struct Row {
        std::vector<std::string> arguments;
        std::string starts;
    } rows[] = {
        {{"--version"}, "ovrane " OVRANE_VERSION "\n"},
        {{"-v"}, "ovrane " OVRANE_VERSION "\n"},
        {{"--help"}, "사용법: ovrane"},
        {{"-h"}, "사용법: ovrane"},
        {{"-platform", "offscreen", "--help"}, "사용법: ovrane"},
    };
    // The program itself and the installed command that starts it, which
    // hands on every argument.
    for (const char* program : {OVRANE_APP_BINARY, OVRANE_LAUNCHER_BINARY}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(program) + " " + row.arguments.back());
            std::vector<std::string> argv{program};
            argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
            const auto result = ovrane::testing::run(argv);
            EXPECT_EQ(result.exitCode, 0) << result.err;
            EXPECT_EQ(result.out.rfind(row.starts, 0), 0u) << result.out;
            EXPECT_EQ(result.err, "");
        }
    }
    // The help names the log file, and answering made none.
    const auto help = ovrane::testing::run({OVRANE_APP_BINARY, "--help"});
    EXPECT_NE(help.out.find(home.path().string() + "/state/OVRANE/ovrane.log"), std::string::npos) << help.out;
    EXPECT_FALSE(fs::exists(home.path() / "state"));
    // Arguments after "--" are not options.
    EXPECT_EQ(ovrane::app::CommandLine::answer({"--", "--help"}), std::nullopt);
    EXPECT_EQ(ovrane::app::CommandLine::answer({}), std::nullopt);
}

// Standard error of this test process goes to a file, which the log copies on to.
class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        std::FILE* err = std::fopen((dir_.path() / "stderr").c_str(), "w");
        ASSERT_NE(err, nullptr);
        ::dup2(::fileno(err), STDERR_FILENO);
        std::fclose(err);
    }
    void TearDown() override {
        LogFile::finish(std::chrono::seconds(5));
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    fs::path log() const { return dir_.path() / "state/OVRANE/ovrane.log"; }

    TempDir dir_;
    ScopedEnv state_{"XDG_STATE_HOME", (dir_.path() / "state").string()};
    int saved_ = -1;
};

TEST_F(LogFileTest, StandardErrorReachesBothTheLogAndWhereItWent) {
    ASSERT_TRUE(LogFile::start());
    EXPECT_EQ(fs::path(LogFile::path()), log());
    std::fprintf(stderr, "ovrane: first line\n");
    std::fflush(stderr);
    ASSERT_EQ(::write(STDERR_FILENO, "ovrane: second line\n", 20), 20);
    LogFile::finish(std::chrono::seconds(5));
    EXPECT_EQ(readFile(log()), "ovrane: first line\novrane: second line\n");
    EXPECT_EQ(readFile(dir_.path() / "stderr"), "ovrane: first line\novrane: second line\n");
    EXPECT_EQ(fs::status(log()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(LogFileTest, StaysSmall) {
    // A log left full by an earlier run is set aside at the start ...
    fs::create_directories(log().parent_path());
    std::ofstream(log()) << std::string(LogFile::maxBytes, 'x');
    ASSERT_TRUE(LogFile::start());
    EXPECT_EQ(fs::file_size(log().string() + ".1"), LogFile::maxBytes);
    // ... and one that fills up while running: the newest lines are in the log,
    // the ones before in ovrane.log.1, together never much above twice the limit.
    const std::string line = std::string(999, 'y') + "\n";
    for (std::uintmax_t written = 0; written < LogFile::maxBytes * 3 / 2; written += line.size())
        ASSERT_EQ(::write(STDERR_FILENO, line.data(), line.size()), ssize_t(line.size()));
    ASSERT_EQ(::write(STDERR_FILENO, "last\n", 5), 5);
    LogFile::finish(std::chrono::seconds(5));
    const std::string now = readFile(log());
    EXPECT_LE(now.size(), LogFile::maxBytes);
    EXPECT_EQ(now.substr(now.size() - 5), "last\n");
    EXPECT_LE(fs::file_size(log().string() + ".1"), LogFile::maxBytes);
    EXPECT_EQ(readFile(log().string() + ".1").find('x'), std::string::npos);
}

}  // namespace
