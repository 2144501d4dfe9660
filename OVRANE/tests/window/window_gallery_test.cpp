// Pictures of the main window through the gallery: empty, streaming,
// finished, with the record and with a workspace, in both themes, at a narrow
// and a wide width (with the record: also a width too narrow for the sidebar). Kept in the build
// folder (artifacts/window/) to be looked at; checked for size and for the
// conversation's background taking the theme's colour.
#include "gallery_picture.h"
#include "look/palette.h"

#include <QtCore/QDir>

#include <vector>

namespace ovrane::app {
namespace {

TEST(WindowGallery, EveryStateThemeAndWidth) {
    QTemporaryDir dir;
    const QString artifacts = QStringLiteral(OVRANE_WINDOW_ARTIFACTS);
    QDir().mkpath(artifacts);
    for (const char* state : {"empty", "streaming", "finished", "inspector", "workspace"}) {
        const QString fixture = galleryFixture(
            dir, QLatin1String(state), QStringLiteral("{\"conversation\":\"%1\"}").arg(QLatin1String(state)));
        for (const char* theme : {"dawn", "night"}) {
            // With the record open: a window on a screen too narrow for all
            // three columns (the sidebar steps aside), the narrowest window
            // that holds all three, and a wide one.
            const bool inspector = QLatin1String(state) == QLatin1String("inspector");
            for (int width : inspector ? std::vector<int>{800, 902, 1400} : std::vector<int>{760, 1400}) {
                const QString out = artifacts + QStringLiteral("/main-%1-%2-%3.png")
                                                    .arg(QLatin1String(state), QLatin1String(theme))
                                                    .arg(width);
                SCOPED_TRACE(out.toStdString());
                const QImage picture = galleryPicture(
                    QStringLiteral(OVRANE_GALLERY),
                    {QStringLiteral("--component"), QStringLiteral(OVRANE_WINDOW_GALLERY_DIR "/MainWindowSample.qml"),
                     QStringLiteral("--fixture"), fixture, QStringLiteral("--theme"), QLatin1String(theme),
                     QStringLiteral("--width"), QString::number(width), QStringLiteral("--height"),
                     QStringLiteral("760")},
                    out);
                ASSERT_EQ(picture.size(), QSize(width, 760));
                // Right of the sidebar, under the top padding: the conversation's background.
                const uint32_t expected = (QLatin1String(theme) == QLatin1String("night") ? Palette::canvas.dark
                                                                                          : Palette::canvas.light);
                if (!inspector) {
                    EXPECT_EQ(opaque(picture, width - 8, 8), expected);
                }
                // The inspector's panel at the right edge, the conversation's canvas left of it.
                if (inspector) {
                    const bool night = QLatin1String(theme) == QLatin1String("night");
                    const uint32_t panel = night ? Palette::panel.dark : Palette::panel.light;
                    EXPECT_EQ(opaque(picture, width - 30, 8), panel);
                    EXPECT_EQ(opaque(picture, width - 330, 8), expected);
                    // The sidebar's panel at the left edge, unless it stepped aside.
                    EXPECT_EQ(opaque(picture, 8, 8), width >= 902 ? panel : expected);
                }
            }
        }
    }
}

}  // namespace
}  // namespace ovrane::app
