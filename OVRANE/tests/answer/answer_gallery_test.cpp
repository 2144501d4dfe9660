// Pictures of the answer views through the gallery, in both themes: a finished
// turn whose code block failed its check, the same turn with the copy guard
// sheet open, and the record with the fix's diff. Kept in the build folder
// (artifacts/answer/) to be looked at; a few pixels are probed so that the
// badge, the failure note, the sheet with its cover and the diff rows are
// really drawn.
#include "gallery_picture.h"
#include "look/palette.h"

#include <QtCore/QDir>

#include <cstdlib>

namespace ovrane::app {
namespace {

TEST(AnswerGallery, FailedTurnGuardSheetAndInspectorInBothThemes) {
    QTemporaryDir dir;
    const QString artifacts = QStringLiteral(OVRANE_ANSWER_ARTIFACTS);
    QDir().mkpath(artifacts);
    for (const char* view : {"turn", "guard", "inspector"}) {
        const QString fixture = galleryFixture(dir, QLatin1String(view),
                                               QStringLiteral("{\"view\":\"%1\"}").arg(QLatin1String(view)));
        for (const char* theme : {"dawn", "night"}) {
            const bool night = QLatin1String(theme) == QLatin1String("night");
            const QString out = artifacts + QStringLiteral("/answer-%1-%2.png").arg(QLatin1String(view), QLatin1String(theme));
            SCOPED_TRACE(out.toStdString());
            const QImage picture = galleryPicture(
                QStringLiteral(OVRANE_GALLERY),
                {QStringLiteral("--component"), QStringLiteral(OVRANE_ANSWER_GALLERY_DIR "/AnswerSample.qml"),
                 QStringLiteral("--fixture"), fixture, QStringLiteral("--theme"), QLatin1String(theme),
                 QStringLiteral("--width"), QStringLiteral("720"), QStringLiteral("--height"), QStringLiteral("640")},
                out);
            ASSERT_EQ(picture.size(), QSize(720, 640));
            const uint32_t canvas = night ? Palette::canvas.dark : Palette::canvas.light;
            const uint32_t surface = night ? Palette::surface.dark : Palette::surface.light;
            const uint32_t panel = night ? Palette::panel.dark : Palette::panel.light;
            if (QLatin1String(view) == QLatin1String("inspector")) {
                // The removed and the added line are tinted rows, each its own.
                const uint32_t removed = opaque(picture, 690, 197);
                const uint32_t added = opaque(picture, 690, 233);
                EXPECT_NE(removed, panel);
                EXPECT_NE(added, panel);
                EXPECT_NE(removed, added);
                continue;
            }
            // The badge's pill in the code block's header, and the failure
            // note under the code: both tinted, neither the canvas.
            const uint32_t header = opaque(picture, 400, 156);
            EXPECT_NE(header, canvas);
            EXPECT_NE(opaque(picture, 150, 147), header);
            EXPECT_NE(opaque(picture, 690, 300), canvas);
            // The open sheet sits in the middle on the surface colour; without
            // it the middle shows the code under it.
            if (QLatin1String(view) == QLatin1String("guard")) EXPECT_EQ(opaque(picture, 540, 320), surface);
            else EXPECT_NE(opaque(picture, 540, 320), surface);
            // The check box's text on the sheet stands out from it in the
            // theme's direction (light on the night sheet, dark on the dawn one).
            if (QLatin1String(view) == QLatin1String("guard")) {
                int strongest = 0;
                for (int y = 344; y <= 360; ++y)
                    for (int x = 208; x <= 282; ++x) {
                        const int shift = qGray(opaque(picture, x, y)) - qGray(surface);
                        strongest = std::max(strongest, night ? shift : -shift);
                    }
                EXPECT_GE(strongest, 100) << "check box text against the sheet";
            }
            // Behind the open sheet a cover sets the whole window apart from
            // the bare canvas, plainly in either theme.
            const int coverShift = std::abs(qGreen(opaque(picture, 20, 600)) - qGreen(canvas));
            if (QLatin1String(view) == QLatin1String("guard")) EXPECT_GE(coverShift, 12);
            else EXPECT_EQ(coverShift, 0);
        }
    }
}

// The code block's 1-pixel outline shows on all four edges, beside the header
// and beside the body alike, in both themes.
TEST(AnswerGallery, CodeBlockOutlineOnEveryEdge) {
    QTemporaryDir dir;
    const QString artifacts = QStringLiteral(OVRANE_ANSWER_ARTIFACTS);
    QDir().mkpath(artifacts);
    const QString fixture = galleryFixture(dir, QStringLiteral("code"), QStringLiteral("{}"));
    for (const char* theme : {"dawn", "night"}) {
        const bool night = QLatin1String(theme) == QLatin1String("night");
        const QString out = artifacts + QStringLiteral("/answer-code-outline-%1.png").arg(QLatin1String(theme));
        SCOPED_TRACE(out.toStdString());
        const QImage picture = galleryPicture(
            QStringLiteral(OVRANE_GALLERY),
            {QStringLiteral("--component"), QStringLiteral(OVRANE_ANSWER_GALLERY_DIR "/CodeBlockSample.qml"),
             QStringLiteral("--fixture"), fixture, QStringLiteral("--theme"), QLatin1String(theme)},
            out);
        ASSERT_GT(picture.height(), 120);
        const uint32_t border = night ? Palette::border.dark : Palette::border.light;
        const int left = 16, top = 16, right = picture.width() - 17, bottom = picture.height() - 17;
        const int header = top + 20, body = top + 70, middle = picture.width() / 2;
        const std::pair<int, int> edges[] = {{middle, top},  {middle, bottom}, {left, header},
                                             {left, body},   {right, header},  {right, body}};
        for (auto [x, y] : edges) EXPECT_EQ(opaque(picture, x, y), border) << x << "," << y;
    }
}

}  // namespace
}  // namespace ovrane::app
