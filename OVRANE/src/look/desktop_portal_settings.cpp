#include "look/desktop_portal_settings.h"

#include <QtDBus/QDBusVariant>

namespace ovrane::app {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
constexpr int readTimeoutMs = 500;  // start-up waits no longer for a slow portal

}  // namespace

QVariant unwrapDBusVariant(QVariant value) {
    for (int depth = 0; depth < 4 && value.userType() == qMetaTypeId<QDBusVariant>(); ++depth)
        value = value.value<QDBusVariant>().variant();
    return value;
}

DesktopPortalSetting::DesktopPortalSetting(QDBusConnection bus, QString group, QString key, QObject* parent)
    : QObject(parent), group_(std::move(group)), key_(std::move(key)) {
    if (!bus.isConnected()) return;
    // The whole message is taken: QtDBus refuses a slot with a variant parameter.
    bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                SLOT(settingChanged(QDBusMessage)));
    // Read() exists in every portal version; ReadOne() only from version 2.
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    call << group_ << key_;
    const QDBusMessage reply = bus.call(call, QDBus::Block, readTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        value_ = unwrapDBusVariant(reply.arguments().front());
}

void DesktopPortalSetting::settingChanged(const QDBusMessage& message) {
    const QList<QVariant> args = message.arguments();
    if (args.size() != 3 || args[0].toString() != group_ || args[1].toString() != key_) return;
    value_ = unwrapDBusVariant(args[2]);
    emit changed(value_);
}

}  // namespace ovrane::app
