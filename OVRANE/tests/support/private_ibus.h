// A Korean input method of its own for the tests that type into the real
// program: ibus-daemon with the Hangul engine (2-set keyboard, starting in
// Hangul mode) on a RealDisplay, its settings and bus address in that
// display's private home. The program joins it with environment().
#pragma once

#include "real_display.h"

#include <QtCore/QDirIterator>

namespace ovrane::app::testing {

class PrivateIBus {
public:
    explicit PrivateIBus(const RealDisplay& x) {
        const QString daemon = program(QStringLiteral("ibus-daemon"));
        const QString ibus = program(QStringLiteral("ibus"));
        if (daemon.isEmpty() || ibus.isEmpty() || x.display.isEmpty()) return;
        const QString config = x.dir.filePath(QStringLiteral("home/.config"));
        // GLib's key-file settings: the engine starts in Hangul mode.
        QDir().mkpath(config + QStringLiteral("/glib-2.0/settings"));
        QFile keyfile(config + QStringLiteral("/glib-2.0/settings/keyfile"));
        if (keyfile.open(QIODevice::WriteOnly))
            keyfile.write("[org/freedesktop/ibus/engine/hangul]\n"
                          "hangul-keyboard='2'\n"
                          "initial-input-mode='hangul'\n");
        keyfile.close();

        env_ = x.environment();
        env_.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
        process_.setProcessEnvironment(env_);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // No panel or emoji window; the in-memory configuration component,
        // which the Hangul engine wants to find.
        process_.start(daemon, {QStringLiteral("--panel=disable"), QStringLiteral("--emoji-extension=disable"),
                                QStringLiteral("--config=/usr/libexec/ibus-memconf"), QStringLiteral("--cache=none")});
        guard_ = std::make_unique<Running>(&process_);
        if (!process_.waitForStarted(10000)) return;
        // The daemon writes its address to a file under the configuration folder.
        if (!waitFor(
                [&] {
                    QDirIterator it(config + QStringLiteral("/ibus/bus"), QDir::Files);
                    if (!it.hasNext()) return false;
                    addressFile_ = it.next();
                    return readAll(addressFile_).contains(QStringLiteral("IBUS_ADDRESS="));
                },
                15000)) {
            ADD_FAILURE() << "ibus-daemon wrote no address";
            return;
        }
        for (const QString& line : readAll(addressFile_).split(u'\n'))
            if (line.startsWith(QStringLiteral("IBUS_ADDRESS="))) address_ = line.mid(13);
        env_.insert(QStringLiteral("IBUS_ADDRESS"), address_);
        // The Hangul engine for every input context.
        ready_ = waitFor(
            [&] {
                QProcess set;
                set.setProcessEnvironment(env_);
                set.start(ibus, {QStringLiteral("engine"), QStringLiteral("hangul")});
                set.waitForFinished(20000);
                QProcess get;
                get.setProcessEnvironment(env_);
                get.start(ibus, {QStringLiteral("engine")});
                get.waitForFinished(20000);
                return QString::fromUtf8(get.readAllStandardOutput()).trimmed() == QStringLiteral("hangul");
            },
            30000);
        if (!ready_) ADD_FAILURE() << "ibus did not take the Hangul engine";
    }

    bool ready() const { return ready_; }

    // The program's environment on `x` with this input method. Qt's ibus
    // plugin reads the bus address from IBUS_ADDRESS_FILE when it is given.
    QProcessEnvironment environment(const RealDisplay& x) const {
        QProcessEnvironment env = x.environment();
        env.insert(QStringLiteral("QT_IM_MODULE"), QStringLiteral("ibus"));
        env.insert(QStringLiteral("IBUS_ADDRESS_FILE"), addressFile_);
        env.insert(QStringLiteral("IBUS_ADDRESS"), address_);
        return env;
    }

private:
    QProcessEnvironment env_;
    QProcess process_;
    std::unique_ptr<Running> guard_;
    QString addressFile_;
    QString address_;
    bool ready_ = false;
};

}  // namespace ovrane::app::testing
