// Runs the view gallery with the given arguments and reads back the picture it
// writes to `out`: the pictures tests keep in the build folder and probe.
// `galleryFixture` writes a fixture (a JSON object's text) into a test's folder.
#pragma once

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QStringList>
#include <QtGui/QImage>

#include <gtest/gtest.h>

namespace ovrane::app {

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
