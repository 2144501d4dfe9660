// Pictures of the download card through the gallery: the card in each state
// of the installer and the form style, in both themes. Kept in the build
// folder (artifacts/download/) to be looked at; a few pixels are probed so that
// a blank picture, a missing frame or the wrong block fails.
#include "gallery_picture.h"
#include "look/palette.h"

#include <QtCore/QDir>

namespace ovrane::app {
namespace {

TEST(DownloadGallery, EachStateInBothThemesAndTheFormStyle) {
    QTemporaryDir dir;
    const QString artifacts = QStringLiteral(OVRANE_DOWNLOAD_ARTIFACTS);
    QDir().mkpath(artifacts);
    // How much of the picture is the accent: the filled download button, the
    // progress bar's filled part alone, or nothing.
    // marks: the form's quiet button label and its chosen radio mark, no fill.
    enum class Accent { button, bar, marks, none };
    struct Case {
        const char* state;
        const char* style;
        Accent accent;
        bool failure;
        bool picker = false;  // the two model rows under the title
    } cases[] = {
        {"fresh", "card", Accent::button, false, true},      {"partial", "card", Accent::button, false, true},
        {"downloading", "card", Accent::bar, false},         {"checking", "card", Accent::bar, false},
        {"failed", "card", Accent::button, true, true},      {"finished", "card", Accent::none, false},
        {"finishedWithPacks", "card", Accent::button, false, true}, {"failed", "form", Accent::marks, true},
    };
    for (const auto& c : cases) {
        const QString name = QStringLiteral("%1-%2").arg(QLatin1String(c.state), QLatin1String(c.style));
        const QString fixture = galleryFixture(
            dir, name, QStringLiteral(R"({"cardState":"%1","style":"%2"})").arg(QLatin1String(c.state), QLatin1String(c.style)));
        for (const char* theme : {"dawn", "night"}) {
            const bool night = QLatin1String(theme) == QLatin1String("night");
            const QString out = artifacts + QStringLiteral("/download-%1-%2.png").arg(name, QLatin1String(theme));
            SCOPED_TRACE(out.toStdString());
            const QImage picture = galleryPicture(
                QStringLiteral(OVRANE_GALLERY),
                {QStringLiteral("--component"), QStringLiteral(OVRANE_DOWNLOAD_GALLERY_DIR "/DownloadCardSample.qml"),
                 QStringLiteral("--fixture"), fixture, QStringLiteral("--theme"), QLatin1String(theme)},
                out);
            ASSERT_EQ(picture.width(), 480);
            ASSERT_GT(picture.height(), 100);
            const uint32_t canvas = night ? Palette::canvas.dark : Palette::canvas.light;
            const uint32_t surface = night ? Palette::surface.dark : Palette::surface.light;
            const uint32_t accent = night ? Palette::accent.dark : Palette::accent.light;
            const uint32_t red = night ? Palette::red.dark : Palette::red.light;
            EXPECT_EQ(opaque(picture, 4, 4), canvas);
            // The card's surface inside its frame's top padding, at both ends;
            // the form has no frame, so the canvas shows there.
            if (QLatin1String(c.style) == QLatin1String("card")) {
                EXPECT_EQ(opaque(picture, 40, 22), surface);
                EXPECT_EQ(opaque(picture, 455, 22), surface);
                EXPECT_NE(opaque(picture, 240, 16), surface);  // the border line
            } else {
                EXPECT_EQ(opaque(picture, 455, 22), canvas);
            }
            const int accentPixels = pixelCount(picture, accent);
            switch (c.accent) {
                case Accent::button: EXPECT_GT(accentPixels, 15000); break;  // 448 × 52, less the label
                case Accent::bar:  // 4 high, part of the width
                    EXPECT_GT(accentPixels, 400);
                    EXPECT_LT(accentPixels, 2000);
                    break;
                case Accent::marks:
                    EXPECT_GT(accentPixels, 20);
                    EXPECT_LT(accentPixels, 1500);
                    break;
                case Accent::none: EXPECT_LT(accentPixels, 50); break;
            }
            EXPECT_EQ(pixelCount(picture, red) > 20, c.failure);
            // The second model row is drawn in its own place under the first
            // (it was once laid out 200 pixels tall and hidden under the button).
            if (c.picker) {
                int ink = 0;
                for (int y = 97; y < 116; ++y)
                    for (int x = 60; x < 440; ++x) ink += opaque(picture, x, y) != surface;
                EXPECT_GT(ink, 150) << "no second model row";
            }
        }
    }
}

}  // namespace
}  // namespace ovrane::app
