// The desktop's light or dark preference, read from the XDG desktop portal
// (org.freedesktop.portal.Settings, namespace "org.freedesktop.appearance",
// key "color-scheme": 1 prefers dark, 2 prefers light, 0 or anything else has
// no preference) on the session bus, and followed live through the portal's
// SettingChanged signal. Without a bus, a portal or an answer within half a
// second there is no preference, and the theme `system` then shows light.
// Lives on the GUI thread.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QVariant>
#include <QtDBus/QDBusConnection>

#include <optional>

#include "look/palette.h"

namespace ovrane::app {

// The appearance a portal color-scheme value asks for (nested variants are
// unwrapped); none for "no preference", unknown numbers and non-numbers.
std::optional<Appearance> appearanceFromPortal(const QVariant& value);

class DesktopColorScheme : public QObject {
    Q_OBJECT

public:
    // Reads the preference once (blocking for at most half a second) and
    // subscribes to its changes on `bus`.
    explicit DesktopColorScheme(QDBusConnection bus, QObject* parent = nullptr);

    std::optional<Appearance> appearance() const { return appearance_; }

signals:
    void changed();

private:
    void set(std::optional<Appearance> a);

    std::optional<Appearance> appearance_;
};

}  // namespace ovrane::app
