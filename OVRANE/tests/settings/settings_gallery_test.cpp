// Pictures of the settings and licences windows through the gallery, in both
// themes, kept in the build folder (artifacts/settings/) to be looked at. The
// probes catch a blank picture and one drawn in the wrong theme: the ground is
// the theme's canvas, and the texts stand out from it in the theme's direction
// (dark on dawn, light on night), the download section's button, the orb and
// the licence text are drawn.
#include "gallery_picture.h"
#include "look/palette.h"

#include <QtCore/QDir>
#include <QtGui/QColor>

namespace ovrane::app {
namespace {

// How far the most contrasting pixel of `area` stands out from the ground, in
// lightness, counted in the direction text goes in this theme (negative when
// everything there is on the wrong side of the ground).
int textContrast(const QImage& picture, const QRect& area, uint32_t ground, bool night) {
    const int base = QColor::fromRgb(ground).lightness();
    int best = -256;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const int l = QColor::fromRgb(picture.pixel(x, y)).lightness();
            best = std::max(best, night ? l - base : base - l);
        }
    return best;
}

// Pixels of `area` that are not the ground.
int drawn(const QImage& picture, const QRect& area, uint32_t ground) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) count += opaque(picture, x, y) != ground;
    return count;
}

TEST(SettingsGallery, SettingsAndLicencesWindowsInBothThemes) {
    const QString artifacts = QStringLiteral(OVRANE_SETTINGS_ARTIFACTS);
    QDir().mkpath(artifacts);
    QTemporaryDir dir;
    // Nothing installed: the download section offers the three packs.
    const QString fresh = galleryFixture(dir, QStringLiteral("fresh"), QStringLiteral("{\"downloads\":\"fresh\"}"));
    for (const char* theme : {"dawn", "night"}) {
        const bool night = QLatin1String(theme) == QLatin1String("night");
        const uint32_t canvas = night ? Palette::canvas.dark : Palette::canvas.light;

        const QString settingsOut = artifacts + QStringLiteral("/settings-%1.png").arg(QLatin1String(theme));
        SCOPED_TRACE(settingsOut.toStdString());
        const QImage settings = galleryPicture(
            QStringLiteral(OVRANE_GALLERY),
            {QStringLiteral("--component"), QStringLiteral(OVRANE_SETTINGS_GALLERY_DIR "/SettingsSample.qml"),
             QStringLiteral("--fixture"), fresh, QStringLiteral("--theme"), QLatin1String(theme),
             QStringLiteral("--width"), QStringLiteral("640")},
            settingsOut);
        ASSERT_EQ(settings.width(), 640);
        ASSERT_GT(settings.height(), 1000) << "every section, down to the licences row";
        EXPECT_EQ(opaque(settings, 20, 20), canvas);
        EXPECT_EQ(opaque(settings, 620, settings.height() / 2), canvas);
        // The first heading ("모델") and the last row's label ("오픈소스 라이선스").
        EXPECT_GT(textContrast(settings, QRect(78, 6, 30, 20), canvas, night), 100);
        EXPECT_GT(textContrast(settings, QRect(78, settings.height() - 64, 90, 24), canvas, night), 100);
        // The download section's button, under the model picker and the missing packs.
        EXPECT_GT(drawn(settings, QRect(80, 330, 80, 30), canvas), 500);
        // The about section's orb, left of the motto, in its lower third.
        EXPECT_GT(drawn(settings, QRect(82, settings.height() - 280, 88, 100), canvas), 500);

        const QString licencesOut = artifacts + QStringLiteral("/licences-%1.png").arg(QLatin1String(theme));
        SCOPED_TRACE(licencesOut.toStdString());
        const QImage licences = galleryPicture(
            QStringLiteral(OVRANE_GALLERY),
            {QStringLiteral("--component"), QStringLiteral("LicensesView"), QStringLiteral("--theme"),
             QLatin1String(theme), QStringLiteral("--width"), QStringLiteral("900"), QStringLiteral("--height"),
             QStringLiteral("640")},
            licencesOut);
        ASSERT_EQ(licences.size(), QSize(900, 640));
        // The detail pane's ground, its title (the first record) and the
        // licence's full text below the divider.
        EXPECT_EQ(opaque(licences, 890, 10), canvas);
        EXPECT_GT(textContrast(licences, QRect(300, 18, 40, 30), canvas, night), 100);
        EXPECT_GT(drawn(licences, QRect(300, 220, 560, 400), canvas), 5000);
        EXPECT_GT(textContrast(licences, QRect(300, 220, 560, 400), canvas, night), 100);
        // The first section's heading in the sidebar.
        EXPECT_GT(textContrast(licences, QRect(6, 10, 90, 20), canvas, night), 100);
    }
}

}  // namespace
}  // namespace ovrane::app
