// The colour theme: its table, the stored setting (unknown texts read as the
// default), and how the theme and the desktop's preference give the appearance.
#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <QtDBus/QDBusVariant>
#include <QtGui/QGuiApplication>
#include <QtGui/QPalette>

#include <gtest/gtest.h>

#include "look/desktop_color_scheme.h"
#include "look/ovrane_theme.h"
#include "look/palette_object.h"
#include "core/app_settings.h"
#include "look/theme_controller.h"

namespace ovrane::app {
namespace {

TEST(LookTheme, CasesInOrderWithTheirTexts) {
    struct Row { OvraneTheme theme; const char* raw; const char* title; const char* note; };
    const Row rows[] = {
        {OvraneTheme::system, "system", "시스템 설정 따르기", "컴퓨터의 화면 모드(라이트·다크)를 따라가요."},
        {OvraneTheme::night, "night", "밤 · 어두운 화면", "깊은 남색 바탕이에요. 밤에 눈이 편해요."},
        {OvraneTheme::dawn, "dawn", "새벽 · 밝은 화면", "밝은 바탕이에요. 햇빛 아래에서 잘 보여요."},
    };
    ASSERT_EQ(OvraneTheme::allCases.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        EXPECT_EQ(OvraneTheme::allCases[i], r.theme.operator OvraneTheme::Case());
        EXPECT_EQ(r.theme.raw(), r.raw);
        EXPECT_EQ(r.theme.title(), r.title);
        EXPECT_EQ(r.theme.note(), r.note);
        EXPECT_EQ(OvraneTheme::fromRaw(r.raw), r.theme);
    }
    // The QML list offers the same three in the same order.
    const QVariantList themes = ThemeController::instance().themes();
    ASSERT_EQ(themes.size(), 3);
    for (size_t i = 0; i < std::size(rows); ++i) {
        const QVariantMap m = themes[qsizetype(i)].toMap();
        EXPECT_EQ(m.value(QStringLiteral("raw")).toString(), QString::fromUtf8(rows[i].raw));
        EXPECT_EQ(m.value(QStringLiteral("title")).toString(), QString::fromUtf8(rows[i].title));
        EXPECT_EQ(m.value(QStringLiteral("note")).toString(), QString::fromUtf8(rows[i].note));
    }
}

TEST(LookTheme, UnknownStoredTextsReadAsSystem) {
    for (const char* raw : {"", "System", "NIGHT", " night", "night ", "dark", "light", "aqua", "밤"}) {
        EXPECT_FALSE(OvraneTheme::fromRaw(raw)) << raw;
        EXPECT_EQ(OvraneTheme::fromSetting(raw), OvraneTheme::system) << raw;
    }
    EXPECT_EQ(OvraneTheme::fromSetting("night"), OvraneTheme::night);
    EXPECT_EQ(OvraneTheme::fromSetting("dawn"), OvraneTheme::dawn);
}

// Theme × what the desktop prefers: night and dawn force their appearance,
// system follows the desktop and shows light when the desktop says nothing.
TEST(LookTheme, AppearanceFromThemeAndDesktop) {
    using A = std::optional<Appearance>;
    struct Row { OvraneTheme theme; A desktop; Appearance expected; };
    const Row rows[] = {
        {OvraneTheme::system, Appearance::dark, Appearance::dark},
        {OvraneTheme::system, Appearance::light, Appearance::light},
        {OvraneTheme::system, A(), Appearance::light},
        {OvraneTheme::night, Appearance::light, Appearance::dark},
        {OvraneTheme::night, A(), Appearance::dark},
        {OvraneTheme::dawn, Appearance::dark, Appearance::light},
        {OvraneTheme::dawn, A(), Appearance::light},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.theme.appearance(r.desktop), r.expected) << r.theme.raw() << " " << (r.desktop ? int(*r.desktop) : -1);
    EXPECT_FALSE(OvraneTheme(OvraneTheme::system).forcedAppearance());
}

TEST(LookTheme, PortalColorSchemeValues) {
    using A = std::optional<Appearance>;
    struct Row { QVariant value; A expected; };
    const Row rows[] = {
        {QVariant(uint(0)), A()},
        {QVariant(uint(1)), Appearance::dark},
        {QVariant(uint(2)), Appearance::light},
        {QVariant(uint(3)), A()},
        {QVariant(int(1)), Appearance::dark},
        {QVariant(int(-1)), A()},
        {QVariant(QStringLiteral("1")), A()},
        {QVariant(true), A()},
        {QVariant(), A()},
        // Read() wraps the value in a variant once more; the signal does not.
        {QVariant::fromValue(QDBusVariant(QVariant(uint(1)))), Appearance::dark},
        {QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(uint(2)))))), Appearance::light},
    };
    for (const Row& r : rows) EXPECT_EQ(appearanceFromPortal(r.value), r.expected) << r.value.typeName();
}

class LookThemeController : public ::testing::Test {
protected:
    void SetUp() override {
        AppSettings().setTheme(QString());
        ThemeController::instance().reload();
        ThemeController::instance().setDesktopAppearance(std::nullopt);
    }
    void TearDown() override { SetUp(); }
    static QString stored() { return AppSettings().theme(); }
};

TEST_F(LookThemeController, ChoosingAThemeStoresItAndRecoloursAtOnce) {
    ThemeController& c = ThemeController::instance();
    PaletteObject& p = PaletteObject::instance();
    int recoloured = 0;
    auto conn = QObject::connect(&p, &PaletteObject::appearanceChanged, [&] { ++recoloured; });
    EXPECT_EQ(c.current(), QStringLiteral("system"));
    EXPECT_FALSE(p.dark());

    c.setCurrent(QStringLiteral("night"));
    EXPECT_EQ(stored(), QStringLiteral("night"));
    // In the application's one settings file, beside its other settings.
    QFile file(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/OVRANE/OVRANE.ini"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    EXPECT_TRUE(file.readAll().contains("ovraneTheme=night"));
    EXPECT_TRUE(p.dark());
    EXPECT_EQ(p.accent().rgba(), Palette::accent.dark);
    EXPECT_EQ(recoloured, 1);

    // Night back to system with a dark desktop stays dark: the theme stops
    // forcing, it does not force light.
    c.setDesktopAppearance(Appearance::dark);
    EXPECT_EQ(recoloured, 1);
    c.setCurrent(QStringLiteral("system"));
    EXPECT_EQ(stored(), QStringLiteral("system"));
    EXPECT_TRUE(p.dark());
    EXPECT_EQ(recoloured, 1);

    // The desktop turning light while following it recolours live.
    c.setDesktopAppearance(Appearance::light);
    EXPECT_FALSE(p.dark());
    EXPECT_EQ(recoloured, 2);
    c.setCurrent(QStringLiteral("dawn"));
    c.setDesktopAppearance(Appearance::dark);
    EXPECT_FALSE(p.dark()) << "dawn is forced light whatever the desktop says";
    EXPECT_EQ(recoloured, 2);
    QObject::disconnect(conn);
}

// Windows in the platform's style follow too: the dark appearance brings a
// palette made of the dark tokens, the light one gives the platform's back.
TEST_F(LookThemeController, PlatformStyledWindowsFollowTheAppearance) {
    ThemeController& c = ThemeController::instance();
    const QPalette platform = QGuiApplication::palette();
    c.setCurrent(QStringLiteral("night"));
    EXPECT_EQ(QGuiApplication::palette().color(QPalette::Window).rgba(), Palette::canvas.dark);
    EXPECT_EQ(QGuiApplication::palette().color(QPalette::Text).rgba(), Palette::textPrimary.dark);
    EXPECT_EQ(QGuiApplication::palette().color(QPalette::Highlight).rgba(), Palette::accent.dark);
    c.setCurrent(QStringLiteral("dawn"));
    EXPECT_EQ(QGuiApplication::palette().color(QPalette::Window), platform.color(QPalette::Window));
    EXPECT_EQ(QGuiApplication::palette().color(QPalette::Text), platform.color(QPalette::Text));
}

TEST_F(LookThemeController, UnknownTextsAreNeitherStoredNorApplied) {
    ThemeController& c = ThemeController::instance();
    c.setCurrent(QStringLiteral("night"));
    c.setCurrent(QStringLiteral("midnight"));
    EXPECT_EQ(stored(), QStringLiteral("night"));
    EXPECT_EQ(c.current(), QStringLiteral("night"));

    // A stored text that is not a theme (written by hand or by a later
    // version) reads as system and is left as it is.
    AppSettings().setTheme(QStringLiteral("sepia"));
    c.reload();
    EXPECT_EQ(c.current(), QStringLiteral("system"));
    EXPECT_FALSE(PaletteObject::instance().dark());
    EXPECT_EQ(stored(), QStringLiteral("sepia"));
}

}  // namespace
}  // namespace ovrane::app
