// The termination signals (SIGTERM, SIGINT, SIGHUP) as events of the main
// loop. The signals are blocked in every thread, so none of them can strike
// code at a random point, and are read from a signalfd that a socket notifier
// watches. A blocked signal stays pending until read; an ignored one would be
// lost.
//
// Threads: blockTerminationSignals() runs at the top of main, before any
// thread exists, so that every later thread inherits the mask. The watcher
// lives on the main thread. Child processes reset their mask themselves
// (ChildProcess starts them with an empty one).
#pragma once

#include <QtCore/QObject>

#include <memory>

class QSocketNotifier;

namespace ovrane::app {

class SignalWatcher : public QObject {
    Q_OBJECT

public:
    // Blocks the three signals in the calling thread; false when that failed.
    static bool blockTerminationSignals();

    // Starts watching; valid() is false when no signalfd could be made.
    explicit SignalWatcher(QObject* parent = nullptr);
    ~SignalWatcher() override;
    bool valid() const { return fd_ >= 0; }

signals:
    // One per signal read, with its number.
    void received(int signal);

private:
    void readPending();
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace ovrane::app
