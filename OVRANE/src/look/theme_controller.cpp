/*
 * Resolves the stored theme and the desktop's preference to one appearance and puts it into force.
 * setTheme(), reload() and setDesktopAppearance() each update their input, signal it if it
 * changed, and then call apply(). That passes the result to the token palette and, when needed, to
 * the application palette before announcing it.
 */
#include "look/theme_controller.h"

#include <QtGui/QGuiApplication>
#include <QtDBus/QDBusConnection>
#include <QtQml/QJSEngine>

#include "core/app_settings.h"
#include "look/desktop_color_scheme.h"
#include "look/palette_object.h"

namespace ovrane::app {

namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

OvraneTheme storedTheme() {
    // The view passed on points into these bytes, so they need a named variable that outlives the
    // call.
    const QByteArray raw = AppSettings().theme().toUtf8();
    return OvraneTheme::fromSetting(std::string_view(raw.constData(), size_t(raw.size())));
}

}  // namespace

ThemeController::ThemeController() : theme_(storedTheme()) {}

ThemeController& ThemeController::instance() {
    static ThemeController* controller = [] {
        auto* c = new ThemeController;  // lives until the process ends
        c->follow(new DesktopColorScheme(QDBusConnection::sessionBus(), c));
        c->apply();
        return c;
    }();
    return *controller;
}

ThemeController* ThemeController::create(QQmlEngine*, QJSEngine*) {
    ThemeController* c = &instance();
    // Without this the QML engine would take ownership of the shared instance and could delete it.
    QJSEngine::setObjectOwnership(c, QJSEngine::CppOwnership);
    return c;
}

void ThemeController::setTheme(OvraneTheme theme) {
    AppSettings().setTheme(qs(theme.raw()));
    if (theme != theme_) {
        theme_ = theme;
        emit currentChanged();
    }
    apply();
}

void ThemeController::reload() {
    const OvraneTheme stored = storedTheme();
    if (stored != theme_) {
        theme_ = stored;
        emit currentChanged();
    }
    apply();
}

void ThemeController::setDesktopAppearance(std::optional<Appearance> a) {
    if (a != desktop_) {
        desktop_ = a;
        emit desktopChanged();
    }
    apply();
}

void ThemeController::follow(DesktopColorScheme* scheme) {
    // Only the latest reader may drive the appearance. A null scheme ends the following but keeps
    // the last known preference.
    if (scheme_) disconnect(scheme_, nullptr, this, nullptr);
    scheme_ = scheme;
    if (!scheme) return;
    connect(scheme, &DesktopColorScheme::changed, this, [this] {
        if (scheme_) setDesktopAppearance(scheme_->appearance());
    });
    setDesktopAppearance(scheme->appearance());
}

void ThemeController::apply() {
    const Appearance a = appearance();
    // This runs before the early return, so the tokens are set even when nothing else has to
    // change.
    PaletteObject::instance().setAppearance(a);
    if (a == applied_ && platformApplied_) return;
    // applied_ starts as light, so a first light result sets the application palette but emits no
    // appearanceChanged().
    const bool changed = a != applied_;
    applied_ = a;
    platformApplied_ = true;
    applyPlatformPalette(a);
    if (changed) emit appearanceChanged();
}

void ThemeController::applyPlatformPalette(Appearance a) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    // The platform's own palette serves the light appearance when it is a
    // light one; otherwise, and for the dark appearance, the tokens give it.
    static const QPalette platform = QGuiApplication::palette();
    // The static copy is taken before the first setPalette() below, so it holds the platform's
    // colours and not ours. Lightness runs from 0 to 255: a window grey of 240 counts as light,
    // one of 32 does not.
    const bool platformIsLight = platform.color(QPalette::Window).lightness() >= 128;
    QGuiApplication::setPalette(a == Appearance::light && platformIsLight ? platform : platformPalette(a));
}

QString ThemeController::current() const { return qs(theme_.raw()); }

void ThemeController::setCurrent(const QString& raw) {
    const QByteArray utf8 = raw.toUtf8();
    // An unknown text yields no theme, so both the setting and the current theme stay as they are.
    if (auto t = OvraneTheme::fromRaw(std::string_view(utf8.constData(), size_t(utf8.size())))) setTheme(*t);
}

QVariantList ThemeController::themes() const {
    QVariantList list;
    for (OvraneTheme::Case c : OvraneTheme::allCases) {
        const OvraneTheme t(c);
        list.append(QVariantMap{{QStringLiteral("raw"), qs(t.raw())},
                                {QStringLiteral("title"), qs(t.title())},
                                {QStringLiteral("note"), qs(t.note())}});
    }
    return list;
}

QString ThemeController::desktop() const {
    if (!desktop_) return {};
    return *desktop_ == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light");
}

}  // namespace ovrane::app
