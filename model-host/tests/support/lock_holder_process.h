// The lock holder program (lock_holder.cpp) run as a second process of this
// application: started with the test's environment, its first line read, its
// standard input held open until closeInput().
#pragma once

#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace ovrane::model::testing {

class HolderProcess {
public:
    HolderProcess(const std::string& ms, const std::string& then) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> args = {OVRANE_LOCK_HOLDER, ms, then};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line_ += c;
        ::close(out[0]);
    }
    ~HolderProcess() { wait(); }
    HolderProcess(const HolderProcess&) = delete;
    HolderProcess& operator=(const HolderProcess&) = delete;

    pid_t pid() const { return pid_; }
    // "held", "busy" or "unguarded"; empty when it did not start.
    const std::string& line() const { return line_; }
    void closeInput() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }
    // Its exit status, once it has ended (-1 for anything else).
    int wait() {
        closeInput();
        if (pid_ > 0 && !reaped_) {
            int status = 0;
            if (::waitpid(pid_, &status, 0) == pid_) status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            reaped_ = true;
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::string line_;
    int status_ = -1;
    bool reaped_ = false;
};

}  // namespace ovrane::model::testing
