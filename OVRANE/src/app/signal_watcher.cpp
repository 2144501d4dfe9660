#include "app/signal_watcher.h"

#include <QtCore/QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace ovrane::app {

namespace {

// The pipe's ends; written once by installHandlers, before any handler runs.
int pipeRead = -1;
int pipeWrite = -1;

constexpr int terminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Async-signal-safe: one write of one byte, errno kept for the interrupted code.
// A full pipe drops the byte; the signals already in it are enough to leave.
extern "C" void onTerminationSignal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = write(pipeWrite, &number, 1);
    errno = saved;
}

}  // namespace

namespace {

bool installOnce() {
    if (pipeWrite >= 0) return true;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    pipeRead = fds[0];
    pipeWrite = fds[1];
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls resume, so no thread sees EINTR on our account.
    action.sa_flags = SA_RESTART;
    bool ok = true;
    for (int signal : terminationSignals) ok = sigaction(signal, &action, nullptr) == 0 && ok;
    return ok;
}

}  // namespace

bool SignalWatcher::installHandlers() {
    const bool ok = installOnce();
    // Started by the launcher, the program arrives with these signals blocked
    // (one may be pending); from here on they are handled, and threads and
    // children made later inherit no blocked mask. Unblocked even when a
    // handler failed: that signal then acts as it would without us.
    sigset_t termination;
    sigemptyset(&termination);
    for (int signal : terminationSignals) sigaddset(&termination, signal);
    sigprocmask(SIG_UNBLOCK, &termination, nullptr);
    return ok;
}

SignalWatcher::SignalWatcher(QObject* parent) : QObject(parent) {
    if (pipeRead < 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(pipeRead, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &SignalWatcher::readPending);
}

SignalWatcher::~SignalWatcher() = default;

bool SignalWatcher::valid() const { return notifier_ != nullptr; }

void SignalWatcher::readPending() {
    for (;;) {
        unsigned char number = 0;
        const ssize_t n = read(pipeRead, &number, 1);
        if (n == 1) {
            emit received(number);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return;  // EAGAIN: nothing more pending
    }
}

}  // namespace ovrane::app
