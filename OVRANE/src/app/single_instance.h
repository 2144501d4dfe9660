// One running program per user session. The first start holds an advisory
// lock on "$XDG_RUNTIME_DIR/ovrane/instance.lock" for its whole life and
// listens on the local socket "$XDG_RUNTIME_DIR/ovrane/instance"; a later start
// finds the lock taken, asks the running program through the socket to bring
// its window to the front, and leaves. The "ovrane" folder is kept private to
// the user (mode 0700, owned by them); without a runtime folder, or when that
// folder belongs to someone else, every start runs on its own.
//
// Threads: the GUI thread only.
#pragma once

#include <QtCore/QObject>

class QLocalServer;

namespace ovrane::app {

class SingleInstance : public QObject {
    Q_OBJECT

public:
    // After the application object exists and before any window is made.
    // False when another start runs and was asked to come forward: the caller
    // then leaves at once.
    static bool claim();

private:
    SingleInstance(int lockFd, QLocalServer* server);
    void bringToFront();

    int lockFd_;  // held until the process ends
    QLocalServer* server_;
};

}  // namespace ovrane::app
