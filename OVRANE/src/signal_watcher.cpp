/*
 * Turns three termination signals into Qt signals by way of a signalfd. One helper builds the
 * signal set for both the thread mask and the descriptor, so what is blocked and what is read
 * cannot drift apart. The notifier's activation leads to readPending, which drains the descriptor.
 */
#include "signal_watcher.h"

#include <QtCore/QSocketNotifier>

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace ovrane::app {

namespace {

sigset_t terminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

bool SignalWatcher::blockTerminationSignals() {
    const sigset_t set = terminationSignals();
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

SignalWatcher::SignalWatcher(QObject* parent) : QObject(parent) {
    const sigset_t set = terminationSignals();
    // Non-blocking because readPending reads until EAGAIN; otherwise its last read would stall the
    // main loop.
    fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd_ < 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &SignalWatcher::readPending);
}

SignalWatcher::~SignalWatcher() {
    // The notifier goes first, so it never watches a closed descriptor number.
    notifier_.reset();
    if (fd_ >= 0) close(fd_);
}

void SignalWatcher::readPending() {
    for (;;) {
        signalfd_siginfo info{};
        const ssize_t n = read(fd_, &info, sizeof info);
        if (n == static_cast<ssize_t>(sizeof info)) {
            emit received(static_cast<int>(info.ssi_signo));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return;  // EAGAIN: nothing more pending
    }
}

}  // namespace ovrane::app
