#include "orbs/orb_motion_settings.h"

#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusMetaType>
#include <QtDBus/QDBusVariant>

namespace ovrane::app {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString portalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString interfaceGroup = QStringLiteral("org.gnome.desktop.interface");
const QString animationsKey = QStringLiteral("enable-animations");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString activeProfile = QStringLiteral("ActiveProfile");
constexpr int readTimeoutMs = 500;  // start-up waits no longer for a slow service

// power-profiles-daemon's current name first, then the one it had before 0.20.
struct ProfileService {
    QString service, path, interface;
};
const ProfileService profileServices[] = {
    {QStringLiteral("org.freedesktop.UPower.PowerProfiles"), QStringLiteral("/org/freedesktop/UPower/PowerProfiles"),
     QStringLiteral("org.freedesktop.UPower.PowerProfiles")},
    {QStringLiteral("net.hadess.PowerProfiles"), QStringLiteral("/net/hadess/PowerProfiles"),
     QStringLiteral("net.hadess.PowerProfiles")},
};

QVariant unwrap(QVariant v) {
    for (int depth = 0; depth < 4 && v.userType() == qMetaTypeId<QDBusVariant>(); ++depth)
        v = v.value<QDBusVariant>().variant();
    return v;
}

}  // namespace

std::optional<bool> reduceMotionFromPortal(const QVariant& value) {
    const QVariant v = unwrap(value);
    if (v.typeId() != QMetaType::Bool) return std::nullopt;
    return !v.toBool();
}

std::optional<bool> lowPowerFromEnvironment(const QByteArray& value) {
    if (value.isEmpty()) return std::nullopt;
    return value != "0";
}

bool lowPowerFromProfile(const QString& profile) { return profile == QStringLiteral("power-saver"); }

OrbMotionSettings& OrbMotionSettings::instance() {
    static OrbMotionSettings* settings = new OrbMotionSettings(
        QDBusConnection::sessionBus(), QDBusConnection::systemBus(), qgetenv("OVRANE_LOW_POWER"));
    return *settings;
}

OrbMotionSettings::OrbMotionSettings(QDBusConnection session, QDBusConnection system,
                                     const QByteArray& lowPowerVariable, QObject* parent)
    : QObject(parent) {
    if (session.isConnected()) {
        session.connect(portalService, portalPath, portalSettings, QStringLiteral("SettingChanged"), this,
                        SLOT(portalSettingChanged(QDBusMessage)));
        QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, portalSettings, QStringLiteral("Read"));
        call << interfaceGroup << animationsKey;
        const QDBusMessage reply = session.call(call, QDBus::Block, readTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            reduceMotion_ = reduceMotionFromPortal(reply.arguments().front()).value_or(false);
    }
    if (const auto fixed = lowPowerFromEnvironment(lowPowerVariable)) {
        lowPower_ = *fixed;
        lowPowerFixed_ = true;
        return;
    }
    if (!system.isConnected()) return;
    for (const ProfileService& s : profileServices) {
        QDBusMessage call = QDBusMessage::createMethodCall(s.service, s.path, propertiesInterface, QStringLiteral("Get"));
        call << s.interface << activeProfile;
        const QDBusMessage reply = system.call(call, QDBus::Block, readTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) continue;
        lowPower_ = lowPowerFromProfile(unwrap(reply.arguments().front()).toString());
        system.connect(s.service, s.path, propertiesInterface, QStringLiteral("PropertiesChanged"), this,
                       SLOT(powerPropertiesChanged(QDBusMessage)));
        break;
    }
}

void OrbMotionSettings::portalSettingChanged(const QDBusMessage& message) {
    const QList<QVariant> args = message.arguments();
    if (args.size() != 3 || args[0].toString() != interfaceGroup || args[1].toString() != animationsKey) return;
    if (const auto reduce = reduceMotionFromPortal(args[2])) setReduceMotion(*reduce);
}

void OrbMotionSettings::powerPropertiesChanged(const QDBusMessage& message) {
    if (lowPowerFixed_) return;
    const QList<QVariant> args = message.arguments();
    if (args.size() < 2) return;
    const QVariantMap changedProps = qdbus_cast<QVariantMap>(args[1]);
    const auto it = changedProps.find(activeProfile);
    if (it != changedProps.end()) setLowPower(lowPowerFromProfile(unwrap(*it).toString()));
}

void OrbMotionSettings::setReduceMotion(bool on) {
    if (on == reduceMotion_) return;
    reduceMotion_ = on;
    emit changed();
}

void OrbMotionSettings::setLowPower(bool on) {
    if (on == lowPower_) return;
    lowPower_ = on;
    emit changed();
}

void OrbMotionSettings::setThermal(Thermal t) {
    if (t == thermal_) return;
    thermal_ = t;
    emit changed();
}

}  // namespace ovrane::app
