// Runs the view gallery with the given arguments and reads back the picture it
// writes to `out`: the pictures tests keep in the build folder and probe.
// `galleryFixture` writes a fixture (a JSON object's text) into a test's folder;
// `opaque` and `pixelCount` probe a picture's colours.
#pragma once

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QStringList>
#include <QtGui/QImage>

#include <gtest/gtest.h>

#include <cstdint>

namespace ovrane::app {

// A colour with its alpha ignored: pictures are drawn over an opaque page, and
// the palette's values are written without alpha.
inline uint32_t opaque(QRgb argb) { return argb | 0xFF000000u; }
inline uint32_t opaque(const QImage& picture, int x, int y) { return opaque(picture.pixel(x, y)); }

// How many pixels of the picture are `colour` (alpha ignored).
inline int pixelCount(const QImage& picture, uint32_t colour) {
    int n = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) n += opaque(picture, x, y) == colour;
    return n;
}

inline QString galleryFixture(const QTemporaryDir& dir, const QString& name, const QString& json) {
    const QString path = dir.filePath(name + QStringLiteral(".json"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(json.toUtf8()) < 0) ADD_FAILURE() << "cannot write " << path.toStdString();
    return path;
}

inline QImage galleryPicture(const QString& gallery, QStringList arguments, const QString& out) {
    arguments << QStringLiteral("--out") << out;
    QProcess run;
    run.start(gallery, arguments);
    if (!run.waitForFinished(30000)) {
        ADD_FAILURE() << "the gallery did not finish: " << out.toStdString();
        return {};
    }
    if (run.exitCode() != 0) {
        ADD_FAILURE() << "the gallery failed: " << run.readAllStandardError().toStdString();
        return {};
    }
    return QImage(out);
}

}  // namespace ovrane::app
