// One setting of the XDG desktop portal (org.freedesktop.portal.Settings on
// the session bus): read once through Read() at start, waiting at most half a
// second so that start-up never hangs on a slow or absent portal, then
// followed through the portal's SettingChanged signal. The desktop's colour
// scheme and its animation switch are both read this way. Lives on the GUI
// thread.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>

namespace ovrane::app {

// The value inside nested D-Bus variants: Read() answers a variant holding
// the setting's variant, the signal carries one.
QVariant unwrapDBusVariant(QVariant value);

class DesktopPortalSetting : public QObject {
    Q_OBJECT

public:
    // Reads `group`/`key` once (blocking for at most half a second) and
    // subscribes to its changes on `bus`.
    DesktopPortalSetting(QDBusConnection bus, QString group, QString key, QObject* parent = nullptr);

    // The value the portal last gave, unwrapped; invalid when it never answered.
    QVariant value() const { return value_; }

signals:
    // The portal announced a new value of this setting (unwrapped).
    void changed(const QVariant& value);

private slots:
    void settingChanged(const QDBusMessage& message);

private:
    QString group_;
    QString key_;
    QVariant value_;
};

}  // namespace ovrane::app
