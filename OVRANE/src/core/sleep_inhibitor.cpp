#include "core/sleep_inhibitor.h"

#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>

namespace ovrane::app {

namespace {

QString& chosenBusAddress() {
    static QString address;  // GUI thread only, like the inhibitors
    return address;
}

QDBusConnection chosenBus() {
    const QString& address = chosenBusAddress();
    if (address.isEmpty()) return QDBusConnection::systemBus();
    return QDBusConnection::connectToBus(address, QStringLiteral("ovrane-sleep-inhibitor ") + address);
}

}  // namespace

void SleepInhibitor::useBus(const QString& address) { chosenBusAddress() = address; }

SleepInhibitor::SleepInhibitor(const QString& reason, QObject* parent) : SleepInhibitor(chosenBus(), reason, parent) {}

SleepInhibitor::SleepInhibitor(const QDBusConnection& bus, const QString& reason, QObject* parent) : QObject(parent) {
    if (!bus.isConnected()) {
        QMetaObject::invokeMethod(this, &SleepInhibitor::answered, Qt::QueuedConnection);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("idle:sleep") << QStringLiteral("OVRANE") << reason << QStringLiteral("block");
    // The watcher is a child: when the inhibitor goes first, the pending call
    // goes with it and a late answer (with its descriptor) is dropped.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, answerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &SleepInhibitor::take);
}

SleepInhibitor::~SleepInhibitor() = default;

void SleepInhibitor::take(QDBusPendingCallWatcher* watcher) {
    const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
    // A refusal, a missing logind or a time-out: nothing is held.
    if (reply.isValid()) fd_ = reply.value();
    watcher->deleteLater();
    emit answered();
}

}  // namespace ovrane::app
