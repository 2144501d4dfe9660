/*
 * Reads the reduce-motion and low-power conditions during construction and then follows their live
 * changes. Small converters turn a portal variant, the variable's text or a profile name into a
 * flag. The constructor writes the fields directly, while later updates go through setters that
 * emit changed() only when the value differs. Low power has two sources tried in order, the
 * variable and then D-Bus, and the first that answers is the one that counts from then on.
 */
#include "orbs/orb_motion_settings.h"

#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusMetaType>

#include "look/desktop_portal_settings.h"

namespace ovrane::app {

namespace {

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

}  // namespace

// The setting says whether animations are enabled, so the result is its negation: true gives
// false. A number or string gives none instead of being converted.
std::optional<bool> reduceMotionFromPortal(const QVariant& value) {
    const QVariant v = unwrapDBusVariant(value);
    if (v.typeId() != QMetaType::Bool) return std::nullopt;
    return !v.toBool();
}

// Only the exact text "0" means off; "00" and "false" both count as on.
std::optional<bool> lowPowerFromEnvironment(const QByteArray& value) {
    if (value.isEmpty()) return std::nullopt;
    return value != "0";
}

bool lowPowerFromProfile(const QString& profile) { return profile == QStringLiteral("power-saver"); }

OrbMotionSettings& OrbMotionSettings::instance() {
    // Allocated once and not deleted, so the object and its bus subscriptions are not torn down
    // during static destruction at exit.
    static OrbMotionSettings* settings = new OrbMotionSettings(
        QDBusConnection::sessionBus(), QDBusConnection::systemBus(), qgetenv("OVRANE_LOW_POWER"));
    return *settings;
}

OrbMotionSettings::OrbMotionSettings(QDBusConnection session, QDBusConnection system,
                                     const QByteArray& lowPowerVariable, QObject* parent)
    : QObject(parent) {
    auto* animations = new DesktopPortalSetting(session, QStringLiteral("org.gnome.desktop.interface"),
                                                QStringLiteral("enable-animations"), this);
    reduceMotion_ = reduceMotionFromPortal(animations->value()).value_or(false);
    connect(animations, &DesktopPortalSetting::changed, this, [this](const QVariant& v) {
        // A change whose value is not a Boolean keeps the last known state, whereas the first read
        // falls back to false.
        if (const auto reduce = reduceMotionFromPortal(v)) setReduceMotion(*reduce);
    });
    if (const auto fixed = lowPowerFromEnvironment(lowPowerVariable)) {
        lowPower_ = *fixed;
        // With the variable in charge the constructor returns early, so there is no blocking call
        // and no subscription.
        lowPowerFixed_ = true;
        return;
    }
    if (!system.isConnected()) return;
    for (const ProfileService& s : profileServices) {
        QDBusMessage call = QDBusMessage::createMethodCall(s.service, s.path, propertiesInterface, QStringLiteral("Get"));
        call << s.interface << activeProfile;
        // Blocks the calling thread. The timeout applies per call, so a silent first service still
        // leaves the second its own 500 ms.
        const QDBusMessage reply = system.call(call, QDBus::Block, readTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) continue;
        lowPower_ = lowPowerFromProfile(unwrapDBusVariant(reply.arguments().front()).toString());
        // Follows only the service that answered. If neither does, lowPower_ stays false and
        // nothing is subscribed.
        system.connect(s.service, s.path, propertiesInterface, QStringLiteral("PropertiesChanged"), this,
                       SLOT(powerPropertiesChanged(QDBusMessage)));
        break;
    }
}

void OrbMotionSettings::powerPropertiesChanged(const QDBusMessage& message) {
    if (lowPowerFixed_) return;
    const QList<QVariant> args = message.arguments();
    if (args.size() < 2) return;
    // The signal carries the interface name, then the changed values, so the map is the second
    // argument. A change to other properties only leaves the flag alone.
    const QVariantMap changedProps = qdbus_cast<QVariantMap>(args[1]);
    const auto it = changedProps.find(activeProfile);
    if (it != changedProps.end()) setLowPower(lowPowerFromProfile(unwrapDBusVariant(*it).toString()));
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
