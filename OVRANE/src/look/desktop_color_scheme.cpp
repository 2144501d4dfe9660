#include "look/desktop_color_scheme.h"

#include <QtDBus/QDBusVariant>

namespace ovrane::app {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");
constexpr int readTimeoutMs = 500;  // start-up waits no longer for a slow portal

}  // namespace

std::optional<Appearance> appearanceFromPortal(const QVariant& value) {
    QVariant v = value;
    // Read() answers a variant inside a variant; the signal carries one.
    for (int depth = 0; depth < 4 && v.userType() == qMetaTypeId<QDBusVariant>(); ++depth)
        v = v.value<QDBusVariant>().variant();
    switch (v.typeId()) {
        case QMetaType::UInt: case QMetaType::Int: case QMetaType::UChar: case QMetaType::UShort:
        case QMetaType::Short: case QMetaType::ULongLong: case QMetaType::LongLong: break;
        default: return std::nullopt;  // the key is a uint32; anything else says nothing
    }
    const qlonglong scheme = v.toLongLong();
    if (scheme == 1) return Appearance::dark;
    if (scheme == 2) return Appearance::light;
    return std::nullopt;
}

DesktopColorScheme::DesktopColorScheme(QDBusConnection bus, QObject* parent) : QObject(parent) {
    if (!bus.isConnected()) return;
    // The whole message is taken: QtDBus refuses a slot with a variant parameter.
    bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                SLOT(settingChanged(QDBusMessage)));
    // Read() exists in every portal version; ReadOne() only from version 2.
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    call << appearanceGroup << colorSchemeKey;
    const QDBusMessage reply = bus.call(call, QDBus::Block, readTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        appearance_ = appearanceFromPortal(reply.arguments().front());
}

void DesktopColorScheme::settingChanged(const QDBusMessage& message) {
    const QList<QVariant> args = message.arguments();
    if (args.size() != 3 || args[0].toString() != appearanceGroup || args[1].toString() != colorSchemeKey) return;
    set(appearanceFromPortal(args[2]));
}

void DesktopColorScheme::set(std::optional<Appearance> a) {
    if (a == appearance_) return;
    appearance_ = a;
    emit changed();
}

}  // namespace ovrane::app
