// The desktop conditions that stop orbs from moving, read once and then
// followed live on the GUI thread:
// - reduce motion: the GNOME setting org.gnome.desktop.interface
//   "enable-animations" through the XDG desktop portal's Settings interface
//   (session bus); false there means reduce motion.
// - low power: OVRANE_LOW_POWER when set and not empty ("0" off, anything
//   else on); otherwise power-profiles-daemon's ActiveProfile on the system
//   bus, "power-saver" meaning low power.
// - thermal: Linux desktops publish no comparable state, so it stays nominal.
// Without a bus or a service (or an answer within half a second) the
// condition reads as "may move".
#pragma once

#include <QtCore/QObject>
#include <QtCore/QVariant>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>

#include <optional>

#include "orbs/orb_state.h"

namespace ovrane::app {

// Reduce motion from the portal's "enable-animations" value (nested
// variants unwrapped); none when the value is not a Boolean.
std::optional<bool> reduceMotionFromPortal(const QVariant& value);
// Low power from the variable's text; none when unset or empty.
std::optional<bool> lowPowerFromEnvironment(const QByteArray& value);
bool lowPowerFromProfile(const QString& activeProfile);

class OrbMotionSettings : public QObject {
    Q_OBJECT

public:
    // The process instance, reading the session and system buses and the
    // environment on first use.
    static OrbMotionSettings& instance();

    // Reads the conditions from the given buses and variable text.
    OrbMotionSettings(QDBusConnection session, QDBusConnection system, const QByteArray& lowPowerVariable,
                      QObject* parent = nullptr);

    bool reduceMotion() const { return reduceMotion_; }
    bool lowPower() const { return lowPower_; }
    Thermal thermal() const { return thermal_; }

    // Seams for tests (and the places a live change lands).
    void setReduceMotion(bool on);
    void setLowPower(bool on);
    void setThermal(Thermal t);

signals:
    void changed();

private slots:
    void powerPropertiesChanged(const QDBusMessage& message);

private:
    bool reduceMotion_ = false;
    bool lowPower_ = false;
    bool lowPowerFixed_ = false;  // the variable decides; profile changes are ignored
    Thermal thermal_ = Thermal::nominal;
};

}  // namespace ovrane::app
