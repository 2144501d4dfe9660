// A picture of the eight orb states through the gallery, in both themes. Kept
// in the build folder (artifacts/orbs/) to be looked at; each cell's centre,
// where the glyph's core is drawn, must differ from the canvas colour.
#include "gallery_picture.h"
#include "look/palette.h"

#include <QtCore/QDir>

namespace ovrane::app {
namespace {

TEST(OrbGallery, EveryStateDrawsItsCoreInBothThemes) {
    const QString artifacts = QStringLiteral(OVRANE_ORBS_ARTIFACTS);
    QDir().mkpath(artifacts);
    for (const char* theme : {"dawn", "night"}) {
        const QString out = artifacts + QStringLiteral("/orb-states-%1.png").arg(QLatin1String(theme));
        SCOPED_TRACE(out.toStdString());
        const QImage picture = galleryPicture(
            QStringLiteral(OVRANE_GALLERY),
            {QStringLiteral("--component"), QStringLiteral(OVRANE_ORBS_GALLERY_DIR "/OrbStatesGrid.qml"),
             QStringLiteral("--theme"), QLatin1String(theme), QStringLiteral("--width"), QStringLiteral("480"),
             QStringLiteral("--height"), QStringLiteral("240")},
            out);
        ASSERT_EQ(picture.size(), QSize(480, 240));
        const uint32_t canvas =
            QLatin1String(theme) == QLatin1String("night") ? Palette::canvas.dark : Palette::canvas.light;
        // A cell's corner is bare canvas; its centre is the glyph.
        EXPECT_EQ(opaque(picture, 2, 2), canvas);
        for (int i = 0; i < 8; ++i) {
            const int cx = (i % 4) * 120 + 60;
            const int cy = (i / 4) * 120 + 60;
            EXPECT_NE(opaque(picture, cx, cy), canvas) << "state " << i;
        }
    }
}

}  // namespace
}  // namespace ovrane::app
