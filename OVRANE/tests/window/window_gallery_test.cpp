// Pictures of the main window through the gallery: empty, streaming and
// finished, in both themes, at a narrow and a wide width. Kept in the build
// folder (artifacts/window/) to be looked at; checked for size and for the
// conversation's background taking the theme's colour.
#include "look/palette.h"

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>

#include <gtest/gtest.h>

namespace ovrane::app {
namespace {

TEST(WindowGallery, EveryStateThemeAndWidth) {
    QTemporaryDir dir;
    const QString artifacts = QStringLiteral(OVRANE_WINDOW_ARTIFACTS);
    QDir().mkpath(artifacts);
    for (const char* state : {"empty", "streaming", "finished"}) {
        const QString fixture = dir.filePath(QStringLiteral("%1.json").arg(QLatin1String(state)));
        QFile f(fixture);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("{\"conversation\":\"%1\"}").arg(QLatin1String(state)).toUtf8());
        f.close();
        for (const char* theme : {"dawn", "night"}) {
            for (int width : {760, 1400}) {
                const QString out = artifacts + QStringLiteral("/main-%1-%2-%3.png")
                                                    .arg(QLatin1String(state), QLatin1String(theme))
                                                    .arg(width);
                SCOPED_TRACE(out.toStdString());
                QProcess gallery;
                gallery.start(QStringLiteral(OVRANE_GALLERY),
                              {QStringLiteral("--component"),
                               QStringLiteral(OVRANE_WINDOW_GALLERY_DIR "/MainWindowSample.qml"),
                               QStringLiteral("--fixture"), fixture, QStringLiteral("--theme"), QLatin1String(theme),
                               QStringLiteral("--width"), QString::number(width), QStringLiteral("--height"),
                               QStringLiteral("760"), QStringLiteral("--out"), out});
                ASSERT_TRUE(gallery.waitForFinished(30000));
                ASSERT_EQ(gallery.exitCode(), 0) << gallery.readAllStandardError().toStdString();
                const QImage picture(out);
                ASSERT_EQ(picture.size(), QSize(width, 760));
                // Right of the sidebar, under the top padding: the conversation's background.
                const uint32_t expected = (QLatin1String(theme) == QLatin1String("night") ? Palette::canvas.dark
                                                                                          : Palette::canvas.light);
                EXPECT_EQ(picture.pixel(width - 8, 8) | 0xFF000000u, expected);
            }
        }
    }
}

}  // namespace
}  // namespace ovrane::app
