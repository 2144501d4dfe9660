// The stand-in llama-server of the client tests (llama_stub.py, run with
// Debian's python3): a scripted loopback server that records every request,
// and a fake llama-server executable for the launch tests.
#pragma once

#include "http_test_server.h"
#include "test_support.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace ovrane::engine::testing {

inline std::string stubScript() { return std::string(OVRANE_SOURCE_DIR) + "/engine/tests/support/llama_stub.py"; }

// A scripted server for the life of the object.
class LlamaStub {
public:
    LlamaStub() : server_("--scripted", stubScript()) {}
    std::string base() const { return server_.base(); }
    // Queues one reply for `path` (see llama_stub.py for its members).
    void reply(const std::string& path, nlohmann::json reply) {
        server_.setMode(nlohmann::json{{"path", path}, {"replies", {std::move(reply)}}}.dump());
    }
    nlohmann::json log() { return nlohmann::json::parse(server_.log()); }
    void reset() { server_.reset(); }

private:
    ovrane::testing::HttpTestServer server_;
};

// An SSE event line carrying one piece of a streamed reply.
inline std::string deltaLine(const std::string& piece) {
    return "data: " + nlohmann::json{{"choices", {{{"index", 0}, {"delta", {{"content", piece}}}}}}}.dump() + "\n\n";
}

// dir/llama-server: runs the stub as a fake executable.
inline std::filesystem::path fakeServer(const ovrane::testing::TempDir& dir) {
    const auto file = dir.write("bin/llama-server", "#!/bin/sh\nexec '" + std::string(OVRANE_PYTHON) + "' '" +
                                                        stubScript() + "' \"$@\"\n");
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    return file;
}

}  // namespace ovrane::engine::testing
