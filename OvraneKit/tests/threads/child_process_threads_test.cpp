// Child processes run from several threads at once.
#include "ovrane/kit/child_process.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace ovrane {
namespace {

ChildProcess::Request sh(const std::string& script) {
    ChildProcess::Request r;
    r.argv = {"/bin/sh", "-c", script};
    r.env = {{"PATH", "/usr/bin:/bin"}};
    return r;
}

TEST(ChildProcess, RunsInParallelShareNothing) {
    std::vector<std::thread> threads;
    std::vector<std::string> outs(8);
    for (size_t i = 0; i < outs.size(); ++i)
        threads.emplace_back([&, i] { outs[i] = ChildProcess::run(sh("echo " + std::to_string(i))).out; });
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < outs.size(); ++i) EXPECT_EQ(outs[i], std::to_string(i) + "\n");
}

}  // namespace
}  // namespace ovrane
