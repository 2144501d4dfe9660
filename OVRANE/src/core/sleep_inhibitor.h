// Keeps the computer from going to sleep while the object lives, through a
// systemd-logind inhibitor: Inhibit("idle:sleep", "OVRANE", <reason>, "block")
// on org.freedesktop.login1.Manager answers with a file descriptor, and the
// inhibitor lasts as long as that descriptor stays open. Destroying the object
// closes it.
//
// Best effort: without a bus, without logind, or when logind refuses, nothing
// is held and nothing is shown. The request is asynchronous, so the interface
// never waits for it; an answer that arrives after the object is gone is
// dropped and its descriptor closed with it. The descriptor is close-on-exec,
// so a child process started meanwhile never keeps the computer awake.
//
// Threads: create, use and destroy on one thread with an event loop (the GUI
// thread).
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusUnixFileDescriptor>

class QDBusPendingCallWatcher;

namespace ovrane::app {

class SleepInhibitor : public QObject {
    Q_OBJECT

public:
    // The reason logind shows for the content downloads.
    static constexpr const char* downloadReason = "OVRANE 모델 받기";
    // How long logind may take to answer. It never blocks anything: a later
    // answer is dropped, so a stuck logind cannot hold sleep off on its own.
    static constexpr int answerTimeoutMs = 10000;

    // Asks the login manager on `bus` and returns at once.
    SleepInhibitor(const QDBusConnection& bus, const QString& reason, QObject* parent = nullptr);
    // The same on the system bus (or the bus a test chose with useBus).
    explicit SleepInhibitor(const QString& reason, QObject* parent = nullptr);
    ~SleepInhibitor() override;

    // True once logind has granted the inhibitor.
    bool held() const { return fd_.isValid(); }

    // Test seam: inhibitors made without a bus use the bus at `address` from
    // now on; an empty address goes back to the system bus.
    static void useBus(const QString& address);

signals:
    // logind answered: granted (held() is true) or refused or unreachable.
    void answered();

private:
    void take(QDBusPendingCallWatcher* watcher);

    QDBusUnixFileDescriptor fd_;
};

// Holds one download inhibitor as a child of `source` while `(source->*on)()`
// is true, following the `changed` signal.
template <typename Source>
void keepAwakeWhile(Source* source, void (Source::*changed)(), bool (Source::*on)() const) {
    QObject::connect(source, changed, source, [source, on] {
        const QString name = QStringLiteral("keepAwake");
        auto* held = source->template findChild<SleepInhibitor*>(name, Qt::FindDirectChildrenOnly);
        if ((source->*on)() && !held) {
            auto* inhibitor = new SleepInhibitor(QString::fromUtf8(SleepInhibitor::downloadReason), source);
            inhibitor->setObjectName(name);
        } else if (!(source->*on)() && held) {
            delete held;
        }
    });
}

}  // namespace ovrane::app
