// The loopback HTTP server of the transfer and download tests
// (http_test_server.py, run with Debian's python3), started on a free port for
// the life of the object. Control requests go over a plain socket so that the
// fixture never depends on the HTTP code it tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

extern char** environ;

namespace ovrane::testing {

class HttpTestServer {
public:
    explicit HttpTestServer(const std::filesystem::path& root,
                            const std::string& script = defaultScript()) {
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string python = OVRANE_PYTHON;
        std::string rootText = root.string();
        char* argv[] = {python.data(), const_cast<char*>(script.c_str()), rootText.data(), nullptr};
        int rc = posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0) {
            ::close(out[0]);
            throw std::runtime_error("cannot start " + python);
        }
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        ::close(out[0]);
        port_ = line.empty() ? 0 : std::stoi(line);
        if (port_ <= 0) throw std::runtime_error("the test server did not start");
    }
    ~HttpTestServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    static std::string defaultScript() {
#ifdef OVRANE_SOURCE_DIR
        return std::string(OVRANE_SOURCE_DIR) + "/OvraneKit/tests/support/http_test_server.py";
#else
        return "http_test_server.py";
#endif
    }

    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string url(std::string_view path) const { return base() + std::string(path); }

    // A fault mode for one path: a JSON object text as the script describes.
    void setMode(const std::string& json) { control("POST", "/_mode", json); }
    void reset() { control("POST", "/_reset", ""); }
    // Lets gated trickles go on past their first piece.
    void openGate() { control("POST", "/_open", ""); }
    // The requests so far, a JSON list text.
    std::string log() { return control("GET", "/_log", ""); }

private:
    // One request over a fresh connection; the body of the reply.
    std::string control(const std::string& method, const std::string& path, const std::string& body) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port_));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            throw std::runtime_error("cannot reach the test server");
        }
        std::string request = method + " " + path + " HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body;
        std::string_view left = request;
        while (!left.empty()) {
            ssize_t n = ::write(fd, left.data(), left.size());
            if (n <= 0) break;
            left.remove_prefix(static_cast<size_t>(n));
        }
        std::string reply;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) reply.append(buffer, static_cast<size_t>(n));
        ::close(fd);
        auto split = reply.find("\r\n\r\n");
        return split == std::string::npos ? std::string() : reply.substr(split + 4);
    }

    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace ovrane::testing
