/*
 * Runs llama-server as a child process on a random loopback port and gives out its URL once the
 * health path answers. start returns the URL of a server that is already running, or launches one
 * and polls it; the attempt owns the new child until it is healthy and moves into running_. stop
 * takes the child out of running_ and ends it. Logs go to a private folder that is made when first
 * needed and removed with the object.
 */
#include "ovrane/engine/llama/llama_server.h"

#include "ovrane/engine/llama/http_stream.h"
#include "ovrane/engine/llama/llama_error.h"
#include "ovrane/kit/system/platform.h"
#include "ovrane/kit/text/text.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

namespace ovrane::engine {
namespace {

using Clock = std::chrono::steady_clock;

// The port is only a guess and nothing reserves it; start tries another when it turns out to be
// taken. The generator is per thread, so it needs no lock.
int randomPort() {
    thread_local std::mt19937 random{std::random_device{}()};
    return std::uniform_int_distribution<int>(20000, 60000)(random);
}

// The last `bytes` of the file as UTF-8 (a character cut at the start becomes
// U+FFFD); empty when it cannot be read.
std::string logTail(const std::string& file, size_t bytes) {
    // Opened at the end, so tellg gives the size. A 100-byte file with a limit of 30 is read from
    // offset 70.
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) return "";
    const std::streamoff size = in.tellg();
    const std::streamoff from = size > static_cast<std::streamoff>(bytes) ? size - static_cast<std::streamoff>(bytes) : 0;
    in.seekg(from);
    std::string tail(static_cast<size_t>(size - from), '\0');
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    tail.resize(static_cast<size_t>(in.gcount()));
    return text::toValidUtf8(tail);
}

// Waits `d` unless `stop` is triggered first; false when it was.
bool pause(std::chrono::milliseconds d, const std::stop_token& stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // Nothing notifies this local condition, and the predicate stays false, so a spurious wakeup
    // does not cut the wait short; the time or the stop ends it.
    cv.wait_for(lock, stop, d, [] { return false; });
    return !stop.stop_requested();
}

}  // namespace

LlamaServer::LlamaServer(Options options) : options_(std::move(options)) {}

LlamaServer::~LlamaServer() {
    // The child writes its log inside the folder, so it has to end before the folder is removed.
    stop();
    if (folder_) {
        std::error_code ec;
        std::filesystem::remove_all(*folder_, ec);
    }
}

std::optional<std::string> LlamaServer::findExecutable(const std::optional<std::string>& explicitPath) {
    // The explicit path comes before the environment variable. An empty value counts as unset, but
    // a set path that cannot be run ends the search with none, so a mistyped setting does not
    // silently start some other server.
    for (const std::optional<std::string>& candidate : {explicitPath, sys::Platform::environment("LLAMA_SERVER")}) {
        if (!candidate || candidate->empty()) continue;
        if (sys::Platform::isRunnable(*candidate)) return candidate;
        return std::nullopt;
    }
    return sys::Platform::find("llama-server", sys::Platform::environment("PATH"));
}

std::vector<std::string> LlamaServer::arguments(int port) const {
    std::vector<std::string> args{"-m",  options_.model, "--host", "127.0.0.1", "--port", std::to_string(port),
                                  "-c",  std::to_string(options_.contextTokens), "--parallel", "1", "--no-webui"};
    // Without gpuLayers the flag is left out and the server's own default applies.
    if (options_.gpuLayers) args.insert(args.end(), {"-ngl", std::to_string(*options_.gpuLayers)});
    if (options_.embedding) args.insert(args.end(), {"--embedding", "--pooling", "cls", "-b", "8192", "-ub", "8192"});
    args.insert(args.end(), options_.extraArguments.begin(), options_.extraArguments.end());
    return args;
}

bool LlamaServer::isRunning() {
    std::lock_guard guard(lock_);
    return running_ && running_->child.running();
}

std::string LlamaServer::logFolder() {
    std::lock_guard guard(lock_);
    if (!folder_) {
        folder_ = sys::Platform::makePrivateDirectory("ovrane-llama-");
        if (!folder_) throw std::system_error(errno, std::generic_category(), "private folder for the server log");
    }
    return *folder_;
}

std::string LlamaServer::start(double timeoutSeconds, std::stop_token stop) {
    {
        // The lock is held for this block alone, because logFolder below takes it too. A child
        // that has ended by itself does not count as running and leads to a new launch.
        std::lock_guard guard(lock_);
        if (running_ && running_->child.running()) return running_->url;
    }
    const std::optional<std::string> executable = findExecutable(options_.executable);
    if (!executable) throw LlamaError::noExecutable();
    std::error_code ec;
    // symlink_status does not follow links, so a link passes here even when its target is missing,
    // and the server itself then reports the failure.
    if (!std::filesystem::exists(std::filesystem::symlink_status(options_.model, ec))) {
        throw LlamaError::modelMissing(options_.model);
    }
    const std::string folder = logFolder();
    // Not-a-number would pass through clamp, so it becomes 0 first, as negative values do. The
    // upper bound keeps the conversion to clock ticks from overflowing.
    const auto timeout = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::clamp(std::isnan(timeoutSeconds) ? 0.0 : timeoutSeconds, 0.0, 1e7)));

    for (int attempt = 0; attempt < maxLaunches; ++attempt) {
        const int port = randomPort();
        const std::string log = folder + "/ovrane-llama-" + std::to_string(port) + ".log";
        std::vector<std::string> argv{*executable};
        const std::vector<std::string> args = arguments(port);
        argv.insert(argv.end(), args.begin(), args.end());
        // Ended (with its group) on every way out of this attempt but success.
        auto child = std::make_unique<Running>(Running{sys::ChildProcess::Background({argv, "", sys::Platform::processEnvironment(), log}),
                                                       "http://127.0.0.1:" + std::to_string(port), log});
        // Counted from this launch, so each attempt has the full timeout. A timeout of 0 sends no
        // probe and ends in a timeout error if the child is still alive.
        const auto deadline = Clock::now() + timeout;
        HTTPStream::Request probe;
        probe.url = joinURL(child->url, "health");
        probe.method = "GET";
        probe.idle = HTTPStream::healthProbeIdle;
        while (child->child.running() && Clock::now() < deadline) {
            bool healthy = true;
            try {
                // body throws on any status but 200 and on a failed connection, so a normal return
                // means healthy, unless the stop ended it.
                HTTPStream::body(probe, stop);
            } catch (const std::exception&) {
                healthy = false;
            }
            // A probe cut short by the stop proves nothing.
            if (stop.stop_requested()) throw Cancelled();
            if (healthy) {
                std::lock_guard guard(lock_);
                // A server that ended by itself leaves only its log behind.
                if (running_) std::filesystem::remove(running_->log, ec);
                running_ = std::move(child);
                return running_->url;
            }
            if (!pause(std::chrono::milliseconds(250), stop)) throw Cancelled();
        }
        // Read before end, after which a server that was too slow could not be told from one that
        // quit.
        const bool timedOut = child->child.running();
        child->child.end();
        // The log is read after the child has ended, so its last lines are there, and before the
        // file is removed.
        std::string tail = logTail(log, logTailBytes);
        std::filesystem::remove(log, ec);
        if (timedOut) throw LlamaError::startTimeout(std::move(tail));
        // Only a log that points to a taken port is worth another launch with a new port; any
        // other early exit is reported at once.
        const bool portTaken = tail.find("bind") != std::string::npos || tail.find("in use") != std::string::npos;
        if (!portTaken || attempt == maxLaunches - 1) throw LlamaError::exited(std::move(tail));
    }
    throw LlamaError::exited("");  // not reached: the last attempt throws
}

void LlamaServer::stop() {
    std::unique_ptr<Running> ending;
    {
        std::lock_guard guard(lock_);
        // Moving the pointer out under the lock means a second stop finds nothing to do, and
        // isRunning need not wait while the child is being ended.
        ending = std::move(running_);
    }
    if (!ending) return;
    ending->child.end();
    std::error_code ec;
    std::filesystem::remove(ending->log, ec);
}

}  // namespace ovrane::engine
