// For the tests that run the real program in a real X server: the programs
// from the set-up script, a private Xvfb display, the program's private
// environment (home, XDG folders, data folder, text probe folder), xdotool
// on that display, and waiting for a file to say something. Users define
// OVRANE_APP_BINARY, the program to start.
#pragma once

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRect>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace ovrane::app::testing {

// A program from the set-up script: a missing one fails the test.
inline QString program(const QString& name) {
    const QString path = QStandardPaths::findExecutable(name);
    EXPECT_FALSE(path.isEmpty()) << name.toStdString() << " is missing: run scripts/setup";
    return path;
}

inline bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QThread::msleep(50);
    }
    return true;
}

inline QString readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Ends a process that is still running when the test leaves.
class Running {
public:
    explicit Running(QProcess* p) : p_(p) {}
    ~Running() {
        if (p_->state() == QProcess::NotRunning) return;
        p_->terminate();
        if (!p_->waitForFinished(3000)) {
            p_->kill();
            p_->waitForFinished(3000);
        }
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

private:
    QProcess* p_;
};

// An Xvfb display of its own, in a private folder that also holds the
// program's home; `display` is empty when the server did not start.
struct RealDisplay {
    QTemporaryDir dir;
    QProcess server;
    std::unique_ptr<Running> serverGuard;
    QString display;
    QString xdotool = program(QStringLiteral("xdotool"));

    // `screen`: the screen's size in pixels, as Xvfb's -screen takes it.
    explicit RealDisplay(const QString& screen = QStringLiteral("1280x900")) {
        const QString xvfb = program(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty() || xdotool.isEmpty() || !dir.isValid()) return;
        // The server writes its display number to fd 3 once it accepts clients.
        const QString displayFile = dir.filePath(QStringLiteral("display"));
        server.setProgram(QStringLiteral("/bin/sh"));
        server.setArguments({QStringLiteral("-c"),
                             QStringLiteral("exec \"$0\" -displayfd 3 -screen 0 \"$2\"x24 -nolisten tcp 3>\"$1\""),
                             xvfb, displayFile, screen});
        server.start();
        serverGuard = std::make_unique<Running>(&server);
        if (!waitFor([&] { return readAll(displayFile).trimmed().size() > 0; }, 15000)) {
            ADD_FAILURE() << "Xvfb did not start";
            return;
        }
        display = QStringLiteral(":") + readAll(displayFile).trimmed();
        QDir(dir.path()).mkpath(QStringLiteral("home"));
        QDir(dir.path()).mkpath(QStringLiteral("probe"));
    }

    // Where the program's text probe writes.
    QString probe() const { return dir.filePath(QStringLiteral("probe")); }
    QString texts() const { return probe() + QStringLiteral("/texts.txt"); }
    // The item with the keyboard as the probe last wrote it: type, object
    // name, text and address, separated by tabs.
    QString focus() const { return readAll(probe() + QStringLiteral("/focus.txt")); }
    // Where the shown item named `name` lies in the window, as the probe
    // last wrote it; empty when it is not shown.
    QRect place(const QString& name) const {
        for (const QString& line : readAll(probe() + QStringLiteral("/places.txt")).split(u'\n')) {
            const QStringList f = line.split(u'\t');
            if (f.size() == 5 && f[0] == name)
                return QRectF(f[1].toDouble(), f[2].toDouble(), f[3].toDouble(), f[4].toDouble()).toRect();
        }
        return {};
    }
    // Waits until the item with the keyboard's line contains `part`.
    bool focusOn(const QString& part, int ms = 15000) const {
        return waitFor([&] { return focus().contains(part); }, ms);
    }

    // The program's environment: this display, a private home and data folder.
    QProcessEnvironment environment() const {
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("home/.config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("home/.local/share")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("home/.cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        env.insert(QStringLiteral("OVRANE_DATA_DIR"), dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("OVRANE_TEST_PROBE_DIR"), probe());
        return env;
    }

    // Starts the program on this display with `arguments`.
    void start(QProcess& app, const QStringList& arguments) const {
        app.setProcessEnvironment(environment());
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(QStringLiteral(OVRANE_APP_BINARY), arguments);
    }

    // xdotool with these arguments on this display; its standard output.
    QString xdo(const QStringList& args) const {
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("DISPLAY"), display);
        p.setProcessEnvironment(e);
        p.start(xdotool, args);
        p.waitForFinished(20000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    // The id of the shown window titled exactly `title`; empty when none appears.
    QString window(const QString& title) const {
        return xdo({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                    QStringLiteral("--name"), QStringLiteral("^") + title + QStringLiteral("$")})
            .section(u'\n', 0, 0);
    }
};

}  // namespace ovrane::app::testing
