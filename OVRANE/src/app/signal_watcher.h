// The termination signals (SIGTERM, SIGINT, SIGHUP) as events of the main
// loop. A handler that only writes the signal's number into a pipe (the
// self-pipe) catches each signal on whichever thread the kernel picks, and a
// socket notifier on the pipe's reading end hands it to the main loop. Unlike
// an ignored signal, which Linux simply drops, nothing is lost; unlike blocking
// the signals, it also holds for threads that libraries start before main
// (a BLAS thread pool), and children inherit no blocked mask. The installed
// command (the launcher) blocks them only for the moments before the handlers
// exist, and installHandlers() unblocks them.
//
// Threads: installHandlers() runs at the top of main, before anything could
// send a signal worth handling; the watcher lives on the main thread. A
// signal that arrives before the watcher exists waits in the pipe.
#pragma once

#include <QtCore/QObject>

#include <memory>

class QSocketNotifier;

namespace ovrane::app {

class SignalWatcher : public QObject {
    Q_OBJECT

public:
    // Installs the handlers for the three signals (once per process) and
    // unblocks them; false when the pipe or a handler could not be made.
    static bool installHandlers();

    // Starts watching the pipe; valid() is false when there is none.
    explicit SignalWatcher(QObject* parent = nullptr);
    ~SignalWatcher() override;
    bool valid() const;

signals:
    // One per signal caught, with its number.
    void received(int signal);

private:
    void readPending();
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace ovrane::app
