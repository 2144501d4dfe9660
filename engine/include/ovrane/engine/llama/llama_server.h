// One llama-server process serving one model file on the loopback interface:
// found, launched on a random free port (again on another port when the port
// was taken), waited for until its health endpoint answers, and ended again.
// The child runs in its own process group with signals reset; its output goes
// to a log file in a folder private to this object, whose end is quoted when
// the server fails. stop() and the destructor end the whole group and remove
// the folder: nothing outlives the object.
//
// Threads: calls may come from any thread; the state sits behind one mutex
// that is never held while a server starts or stops. A caller starts a server
// once and waits for that start before using it.
#pragma once

#include "ovrane/kit/system/child_process.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace ovrane::engine {

class LlamaServer {
public:
    struct Options {
        std::string model;                      // path of the model file
        std::optional<std::string> executable;  // explicit llama-server path
        int64_t contextTokens = 8192;
        std::optional<int64_t> gpuLayers;       // none: the server's own choice
        bool embedding = false;                 // embedding mode (for LlamaEmbedder)
        std::vector<std::string> extraArguments;
    };

    // A start ended by its stop token. Not an error: the caller ends quietly.
    class Cancelled : public std::exception {
    public:
        const char* what() const noexcept override { return "cancelled"; }
    };

    // Launches that end with the port taken before the start gives up.
    static constexpr int maxLaunches = 5;
    // Bytes of the log quoted in a start failure.
    static constexpr size_t logTailBytes = 4000;

    explicit LlamaServer(Options options);
    ~LlamaServer();
    LlamaServer(const LlamaServer&) = delete;
    LlamaServer& operator=(const LlamaServer&) = delete;

    const Options& options() const { return options_; }

    // The explicit path alone when given and not empty (runnable or none), else
    // $LLAMA_SERVER alone likewise, else "llama-server" on the search path.
    static std::optional<std::string> findExecutable(const std::optional<std::string>& explicitPath);
    std::vector<std::string> arguments(int port) const;
    bool isRunning();
    // The base URL ("http://127.0.0.1:<port>") of the running server, starting
    // one when none runs. Throws LlamaError, std::system_error (the log file or
    // the launch) or Cancelled; a failed start leaves the state as it was.
    std::string start(double timeoutSeconds, std::stop_token stop = {});
    // Ends the server (its whole group) and waits for it; forgets it.
    void stop();

private:
    struct Running {
        sys::ChildProcess::Background child;
        std::string url;
        std::string log;  // its log file
    };

    // The private folder of the log files, made on first use.
    std::string logFolder();

    Options options_;
    std::mutex lock_;
    std::unique_ptr<Running> running_;
    std::optional<std::string> folder_;
};

}  // namespace ovrane::engine
