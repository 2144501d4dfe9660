// The log's error lines: one form, one line per call however the text breaks,
// and whole lines when several threads write at once (standard error a file).
#include "ovrane/kit/system/error_line.h"
#include "ovrane/kit/system/failure_text.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace ovrane {
namespace {

// Standard error goes to a file for the life of the object.
class CapturedStderr {
public:
    // Keeps a duplicate of the real standard error, then points the descriptor at the file. With
    // O_APPEND each write lands at the current end of the file, so writers do not overwrite one
    // another.
    explicit CapturedStderr(const std::string& path) : path_(path) {
        saved_ = ::dup(STDERR_FILENO);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    // Puts standard error back also when a failed assertion leaves the test early.
    ~CapturedStderr() { restore(); }
    // Restores first, so what is printed from then on goes to the real standard error and not into
    // the file being read.
    std::vector<std::string> lines() {
        restore();
        std::ifstream in(path_);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        // Marks the descriptor as given back, which makes a second restore, such as the
        // destructor's after lines(), do nothing.
        saved_ = -1;
    }
    std::string path_;
    int saved_ = -1;
};

TEST(ErrorLine, OneFormOneLineWholeUnderThreads) {
    ovrane::testing::TempDir dir;
    CapturedStderr captured((dir.path() / "stderr").string());
    sys::errorLine("plain");
    sys::errorLine("broken\nacross\r\nlines");
    sys::FailureText::logDetail("content install", "HTTP 404 from server");
    constexpr int threads = 8, each = 300;
    const std::string filler(200, 'x');
    {
        // The inner block joins the writers at its end, so all lines are written before the file
        // is read.
        std::vector<std::jthread> writers;
        for (int t = 0; t < threads; ++t)
            writers.emplace_back([t, &filler] {
                std::string line = "t";
                line += std::to_string(t);
                line += ' ';
                line += filler;
                for (int i = 0; i < each; ++i) sys::errorLine(line);
            });
    }
    const auto lines = captured.lines();
    // Three single lines plus 8 * 300 make 2403; a line broken in two or lost would change the
    // count.
    ASSERT_EQ(lines.size(), 3u + threads * each);
    EXPECT_EQ(lines[0], "ovrane: plain");
    // Each break character becomes one space, so CR LF leaves two.
    EXPECT_EQ(lines[1], "ovrane: broken across  lines");
    EXPECT_EQ(lines[2], "ovrane: content install: HTTP 404 from server");
    std::map<std::string, int> counts;
    // The order between threads is not fixed, so the lines are counted by writer.
    for (size_t i = 3; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // Starts after the 8 characters of "ovrane: " to skip the space in that prefix. In
        // "ovrane: t3 xxx" it finds index 10, which leaves "ovrane: t3" as the key and the filler
        // from index 11.
        const auto space = line.find(' ', 8);
        ASSERT_NE(space, std::string::npos) << line;
        EXPECT_EQ(line.substr(space + 1), filler) << "a line cut by another: " << line;
        ++counts[line.substr(0, space)];
    }
    for (int t = 0; t < threads; ++t) EXPECT_EQ(counts["ovrane: t" + std::to_string(t)], each);
}

}  // namespace
}  // namespace ovrane
