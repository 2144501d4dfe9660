// Pictures of the first-run pages through the gallery, kept in the build
// folder (artifacts/firstrun/): the brand page in both themes, which must be
// the same dark picture, and the prepare page in dawn and night, whose canvas
// and row cards follow the theme.
#include "gallery_picture.h"
#include "look/palette.h"

#include <QtCore/QDir>

namespace ovrane::app {
namespace {

uint32_t opaque(QRgb pixel) { return pixel | 0xFF000000u; }

QImage picture(const QString& component, const QString& fixture, const char* theme, const QString& out, int width,
               int height) {
    return galleryPicture(QStringLiteral(OVRANE_GALLERY),
                          {QStringLiteral("--component"), component, QStringLiteral("--fixture"), fixture,
                           QStringLiteral("--theme"), QLatin1String(theme), QStringLiteral("--width"),
                           QString::number(width), QStringLiteral("--height"), QString::number(height)},
                          out);
}

TEST(FirstRunGallery, BrandPageIsDarkInEitherTheme) {
    QTemporaryDir dir;
    const QString artifacts = QStringLiteral(OVRANE_FIRSTRUN_ARTIFACTS);
    QDir().mkpath(artifacts);
    // The orb at full opacity at once, so the picture does not catch its fade.
    const QString fixture = galleryFixture(dir, QStringLiteral("brand"), QStringLiteral("{\"reduceMotion\": true}"));
    QImage pictures[2];
    int i = 0;
    for (const char* theme : {"dawn", "night"}) {
        const QString out = artifacts + QStringLiteral("/brand-%1.png").arg(QLatin1String(theme));
        SCOPED_TRACE(out.toStdString());
        pictures[i] = picture(QStringLiteral("BrandMomentView"), fixture, theme, out, 900, 640);
        ASSERT_EQ(pictures[i].size(), QSize(900, 640));
        // Away from stars and orb: the dark canvas.
        EXPECT_EQ(opaque(pictures[i].pixel(5, 5)), Palette::canvas.dark);
        EXPECT_EQ(opaque(pictures[i].pixel(895, 635)), Palette::canvas.dark);
        // The first seed star's first copy, in its dark colour.
        EXPECT_NE(opaque(pictures[i].pixel(23, 41)), Palette::canvas.dark);
        ++i;
    }
    // The orb is drawn: the centre column differs from the canvas somewhere.
    bool orb = false;
    for (int y = 100; y < 400 && !orb; ++y) orb = opaque(pictures[0].pixel(450, y)) != Palette::canvas.dark;
    EXPECT_TRUE(orb);
    // The theme changes nothing on this page.
    EXPECT_EQ(pictures[0], pictures[1]);
}

TEST(FirstRunGallery, PreparePageFollowsTheTheme) {
    QTemporaryDir dir;
    const QString artifacts = QStringLiteral(OVRANE_FIRSTRUN_ARTIFACTS);
    QDir().mkpath(artifacts);
    const QString fixture = galleryFixture(dir, QStringLiteral("prepare"), QStringLiteral("{}"));
    for (const char* theme : {"dawn", "night"}) {
        const bool night = QLatin1String(theme) == QLatin1String("night");
        const QString out = artifacts + QStringLiteral("/prepare-%1.png").arg(QLatin1String(theme));
        SCOPED_TRACE(out.toStdString());
        const QImage p = picture(QStringLiteral("PrepareView"), fixture, theme, out, 900, 900);
        ASSERT_EQ(p.size(), QSize(900, 900));
        // The canvas left of the centred 560-wide column.
        EXPECT_EQ(opaque(p.pixel(40, 450)), night ? Palette::canvas.dark : Palette::canvas.light);
        // Inside a row card, just within its left edge: the surface colour.
        const int columnLeft = (900 - 560) / 2;
        bool surface = false;
        for (int y = 0; y < 900 && !surface; ++y)
            surface = opaque(p.pixel(columnLeft + 8, y)) == (night ? Palette::surface.dark : Palette::surface.light);
        EXPECT_TRUE(surface);
    }
}

}  // namespace
}  // namespace ovrane::app
