#include "app/single_instance.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>

#include "ovrane/kit/system/error_line.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace ovrane::app {

namespace {

// How long a later start tries to reach a first one that holds the lock but
// does not listen yet (it is still starting).
constexpr int connectAttempts = 50;
constexpr std::chrono::milliseconds connectPause{100};

bool askToComeForward(const QString& socketPath) {
    for (int attempt = 0; attempt < connectAttempts; ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        if (socket.waitForConnected(1000)) {
            socket.write("activate\n");
            bool sent = socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            if (sent) return true;
        }
        std::this_thread::sleep_for(connectPause);
    }
    return false;
}

// The session folder must be this user's alone (a real folder, owned by us,
// closed to others): whoever can write into it could answer in the running
// program's place or take the lock. A folder of ours left open is closed; one
// that is not ours is not used, and every start then runs on its own.
bool privateFolder(const QByteArray& folder) {
    struct stat st {};
    if (::lstat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    if ((st.st_mode & 077) != 0 && ::chmod(folder.constData(), 0700) != 0) return false;
    return true;
}

}  // namespace

SingleInstance::SingleInstance(int lockFd, QLocalServer* server) : QObject(qApp), lockFd_(lockFd), server_(server) {
    server_->setParent(this);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->readAll().contains("activate")) return;
                bringToFront();
            });
        }
    });
}

void SingleInstance::bringToFront() {
    bool shown = false;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (!window->isVisible() && window->windowState() != Qt::WindowMinimized) continue;
        if (window->windowState() == Qt::WindowMinimized) window->showNormal();
        window->raise();
        window->requestActivate();
        shown = true;
    }
    if (shown) {
        sys::errorLine("another start brought the window to the front");
    }
}

bool SingleInstance::claim() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QDir::isAbsolutePath(runtime)) return true;
    const QString folder = runtime + QStringLiteral("/ovrane");
    const QByteArray folderBytes = QFile::encodeName(folder);
    if (::mkdir(folderBytes.constData(), 0700) != 0 && errno != EEXIST) return true;
    if (!privateFolder(folderBytes)) return true;
    const QByteArray lockPath = QFile::encodeName(folder + QStringLiteral("/instance.lock"));
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return true;
    const QString socketPath = folder + QStringLiteral("/instance");
    int rc;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        ::close(fd);
        // Another start holds the session; when it cannot be reached, this
        // one runs on its own rather than not at all.
        return !askToComeForward(socketPath);
    }
    // The lock is ours: a socket file left by an earlier program that ended
    // without cleaning up is stale.
    QLocalServer::removeServer(socketPath);
    auto* server = new QLocalServer();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(socketPath)) {
        delete server;
        return true;  // the lock alone still keeps later starts from a second window
    }
    new SingleInstance(fd, server);
    return true;
}

}  // namespace ovrane::app
