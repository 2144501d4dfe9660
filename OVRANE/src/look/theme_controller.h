// Brings the user's colour theme into force: the stored setting "ovraneTheme"
// (read at start, written when the user picks a theme) together with the
// desktop's light or dark preference gives the one appearance every colour
// token resolves for; a change of either recolours every window at once,
// including the application palette of the platform-styled windows.
// Exposed to QML as the singleton `Theme`. One instance per process, GUI
// thread only.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

#include "look/ovrane_theme.h"

class QQmlEngine;
class QJSEngine;

namespace ovrane::app {

class DesktopColorScheme;

class ThemeController : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Theme)
    QML_SINGLETON

    // The stored theme's raw value; writing an unknown text stores nothing.
    Q_PROPERTY(QString current READ current WRITE setCurrent NOTIFY currentChanged)
    // Every theme in list order, as {raw, title, note}.
    Q_PROPERTY(QVariantList themes READ themes CONSTANT)
    Q_PROPERTY(bool dark READ dark NOTIFY appearanceChanged)
    // What the desktop asks for: "dark", "light", or "" for no preference.
    Q_PROPERTY(QString desktop READ desktop NOTIFY desktopChanged)

public:
    // The stored setting is AppSettings' `theme`.

    // Reads the stored theme and the desktop's preference (session bus) on
    // first use, and applies them.
    static ThemeController& instance();
    static ThemeController* create(QQmlEngine*, QJSEngine*);

    OvraneTheme theme() const { return theme_; }
    // Stores the theme and applies it at once.
    void setTheme(OvraneTheme theme);
    // Re-reads the stored setting (it may have been written elsewhere) and applies it.
    Q_INVOKABLE void reload();

    std::optional<Appearance> desktopAppearance() const { return desktop_; }
    // What the desktop prefers now (also the seam for tests); applies at once.
    void setDesktopAppearance(std::optional<Appearance> a);
    // Follows a portal reader from now on, taking its current preference.
    void follow(DesktopColorScheme* scheme);

    Appearance appearance() const { return theme_.appearance(desktop_); }

    QString current() const;
    void setCurrent(const QString& raw);
    QVariantList themes() const;
    bool dark() const { return appearance() == Appearance::dark; }
    QString desktop() const;

signals:
    void currentChanged();
    void appearanceChanged();
    void desktopChanged();

private:
    ThemeController();
    void apply();
    static void applyPlatformPalette(Appearance a);

    OvraneTheme theme_ = OvraneTheme::system;
    std::optional<Appearance> desktop_;
    Appearance applied_ = Appearance::light;
    bool platformApplied_ = false;
    QPointer<DesktopColorScheme> scheme_;
};

}  // namespace ovrane::app
