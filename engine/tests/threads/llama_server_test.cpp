// Launching a stand-in llama-server: the health wait, retries when the port is
// taken, failures quoting the log, cancellation, and stop() and the destructor
// ending the server's whole process group.
#include "ovrane/engine/llama/llama_error.h"
#include "ovrane/engine/llama/llama_server.h"

#include "../support/llama_stub.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace ovrane::engine::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Member order matters: the folder comes first because the initialisers after it use its path, and
// it is destroyed last.
struct LlamaServerLaunch : ::testing::Test {
    ovrane::testing::TempDir dir;
    // Sends the server's temporary files into the test's own folder, where logFolders() looks for
    // them.
    ovrane::testing::ScopedEnv tmp{"TMPDIR", dir.path().string()};
    ovrane::testing::ScopedEnv proxy{"http_proxy", "http://127.0.0.1:9"};
    // The fake server writes one JSON line per launch here, with its pid and arguments, so the
    // number of lines is the number of launches.
    ovrane::testing::ScopedEnv record{"FAKE_LLAMA_RECORD", (dir.path() / "launches.jsonl").string()};
    fs::path executable = fakeServer(dir);
    fs::path model = dir.write("model.gguf", "weights");

    LlamaServer::Options options() const {
        LlamaServer::Options o;
        o.model = model.string();
        o.executable = executable.string();
        return o;
    }
    std::vector<json> launches() const {
        std::vector<json> out;
        // If nothing was launched the file does not exist; the stream then fails to open, the loop
        // never runs and the list is empty.
        std::ifstream in(dir.path() / "launches.jsonl");
        for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
        return out;
    }
    // The log folders this test's servers made.
    std::vector<fs::path> logFolders() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().starts_with("ovrane-llama-")) out.push_back(e.path());
        return out;
    }
};

// The error a start threw, or none.
std::optional<LlamaError> startFailure(LlamaServer& server, double timeout) {
    // Only LlamaError is turned into a value, so that tests can compare its kind and text.
    try {
        server.start(timeout);
    } catch (const LlamaError& e) {
        return e;
    }
    return std::nullopt;
}

TEST_F(LlamaServerLaunch, StartsWaitsForHealthReusesAndStops) {
    ovrane::testing::ScopedEnv mode{"FAKE_LLAMA", "ok:3"};
    LlamaServer server(options());
    EXPECT_FALSE(server.isRunning());
    const std::string url = server.start(20);
    ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
    const int port = std::stoi(url.substr(17));
    EXPECT_GE(port, 20000);
    EXPECT_LE(port, 60000);
    EXPECT_TRUE(server.isRunning());
    ASSERT_EQ(launches().size(), 1u);
    std::vector<std::string> args = server.arguments(port);
    // The arguments the process really received must equal those the server reports for the chosen
    // port.
    EXPECT_EQ(launches()[0]["args"], json(args));

    // The log lives in a private folder.
    const auto folders = logFolders();
    ASSERT_EQ(folders.size(), 1u);
    // The mask keeps the permission bits for owner, group and others. The result must be the
    // owner's three alone, which is mode 0700.
    EXPECT_EQ(fs::status(folders[0]).permissions() & fs::perms::all, fs::perms::owner_all);
    const fs::path log = folders[0] / ("ovrane-llama-" + std::to_string(port) + ".log");
    EXPECT_NE(ovrane::testing::readFile(log).find("loading model on port " + std::to_string(port)), std::string::npos);

    // Starting a running server returns the same address and launches nothing, as the unchanged
    // launch count shows.
    EXPECT_EQ(server.start(20), url);
    EXPECT_EQ(launches().size(), 1u);

    server.stop();
    EXPECT_FALSE(server.isRunning());
    // The log file is removed by stop() itself, while the server object still exists.
    EXPECT_FALSE(fs::exists(log));
    server.stop();  // nothing to stop

    // A stopped server can be started again with a fresh launch. The address is not compared,
    // because the port may be a different one.
    const std::string again = server.start(20);
    EXPECT_EQ(launches().size(), 2u);
    EXPECT_TRUE(server.isRunning());
    (void)again;
}

// Both conditions are checked before anything is created, so neither a process nor a log folder
// may be left behind.
TEST_F(LlamaServerLaunch, NothingIsLaunchedWithoutModelOrExecutable) {
    auto missingModel = options();
    missingModel.model = (dir.path() / "none.gguf").string();
    LlamaServer noModel(missingModel);
    EXPECT_EQ(startFailure(noModel, 5), LlamaError::modelMissing(missingModel.model));

    auto badExecutable = options();
    badExecutable.executable = (dir.path() / "bin/none").string();
    LlamaServer noExecutable(badExecutable);
    EXPECT_EQ(startFailure(noExecutable, 5), LlamaError::noExecutable());

    EXPECT_TRUE(launches().empty());
    EXPECT_TRUE(logFolders().empty());
}

TEST_F(LlamaServerLaunch, FailuresQuoteTheLog) {
    struct Case {
        const char* mode;
        double timeout;
        LlamaError::Kind kind;
        // A port already in use is worth another try, so "bind" is launched 5 times before the
        // error is given. The other failures would only repeat, so they get one launch.
        size_t launches;
        std::string inLog;
    } cases[] = {
        {"bind", 10, LlamaError::Kind::exited, 5, "bind: Address already in use"},
        {"crash", 10, LlamaError::Kind::exited, 1, "error: failed to load model"},
        // Time enough for python to start even on a busy machine.
        {"503", 4.0, LlamaError::Kind::startTimeout, 1, "server is listening"},
        {"silent", 3.0, LlamaError::Kind::startTimeout, 1, "loading model"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // The record is appended to, so it is removed to count this case's launches alone.
        fs::remove(dir.path() / "launches.jsonl");
        ovrane::testing::ScopedEnv mode{"FAKE_LLAMA", c.mode};
        LlamaServer server(options());
        const auto start = Clock::now();
        const auto failure = startFailure(server, c.timeout);
        // Must stop the test here, since the lines below dereference the result.
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind(), c.kind);
        EXPECT_NE(failure->description().find(c.inLog), std::string::npos) << failure->description();
        const auto all = launches();
        EXPECT_EQ(all.size(), c.launches);
        // Each launch on a port of its own choosing (new for each retry).
        for (const json& l : all) {
            const auto& args = l["args"];
            // The port value stands at index 5 of the argument list; reordering the server's
            // arguments breaks this line.
            const int port = std::stoi(args[5].get<std::string>());
            EXPECT_TRUE(port >= 20000 && port <= 60000) << port;
        }
        if (c.kind == LlamaError::Kind::startTimeout) {
            // Ending the child takes time beyond the timeout itself, so 7.5 seconds are allowed on
            // top: the 4.0 second case has to return within 11.5.
            EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), c.timeout + 7.5);
        }
        EXPECT_FALSE(server.isRunning());
    }
}

TEST_F(LlamaServerLaunch, ACancelledStartEndsTheChild) {
    // In this mode the server never becomes healthy, so start() is still waiting when the stop
    // arrives.
    ovrane::testing::ScopedEnv mode{"FAKE_LLAMA", "503"};
    LlamaServer server(options());
    std::stop_source stop;
    // Stopped once the fake runs and has answered a few probes.
    const fs::path launched = dir.path() / "launches.jsonl";
    // Waits up to about 10 seconds for the launch record. A stop requested before the launch would
    // leave no child for the test to check.
    std::jthread stopper([&] {
        for (int i = 0; i < 500 && !fs::exists(launched); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        stop.request_stop();
    });
    // Cancellation has an exception type of its own. The 30 second timeout is longer than the
    // stopper's longest wait, so a timeout cannot come first.
    EXPECT_THROW(server.start(30, stop.get_token()), LlamaServer::Cancelled);
    EXPECT_FALSE(server.isRunning());
    ASSERT_EQ(launches().size(), 1u);
    // The fake led a group of its own; nothing of it is left.
    EXPECT_TRUE(ovrane::testing::groupGoneWithin(launches()[0]["pid"].get<int>(), 3.0));
}

TEST_F(LlamaServerLaunch, StopAndTheDestructorEndTheWholeGroup) {
    ovrane::testing::ScopedEnv mode{"FAKE_LLAMA", "group"};
    for (bool byDestructor : {false, true}) {
        SCOPED_TRACE(byDestructor ? "destructor" : "stop");
        fs::remove(dir.path() / "launches.jsonl");
        // Held in an optional so that reset() can run the destructor at a chosen point while the
        // test goes on.
        std::optional<LlamaServer> server(std::in_place, options());
        server->start(20);
        ASSERT_EQ(launches().size(), 1u);
        // The recorded pid is also the id of the process group, so it still serves to look up
        // members after the leader has ended.
        const int leader = launches()[0]["pid"].get<int>();
        // Two live members are required first: the leader and one more process. Without this
        // check, a group that never had a second member would pass.
        EXPECT_EQ(ovrane::testing::liveGroupMembers(leader).size(), 2u);
        if (byDestructor) server.reset();
        else server->stop();
        // SIGTERM is ignored: the kill after the grace ends them.
        EXPECT_TRUE(ovrane::testing::groupGoneWithin(leader, 3.0));
        // After reset() the optional is empty, so only the stop() pass has an object left to ask.
        if (server) {
            EXPECT_FALSE(server->isRunning());
        }
    }
    // Both servers are destroyed by now, the stopped one at the end of its pass, and their log
    // folders must have gone with them.
    EXPECT_TRUE(logFolders().empty());
}

}  // namespace
}  // namespace ovrane::engine::testing
