#include "look/ovrane_fonts.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>
#include <QtGui/QFont>
#include <QtGui/QFontDatabase>

#include <fontconfig/fontconfig.h>

#include "ovrane/kit/platform.h"

#include <mutex>

namespace ovrane::app::OvraneFonts {

namespace {

struct State {
    std::mutex mutex;
    QString resourceFolder;         // set by tools; empty: the usual places
    QSet<QString> registeredFiles;  // canonical paths registered by this process
    bool weightFaces = false;
};

State& state() {
    static State s;
    return s;
}

// Family lookups are cheap after Qt's first population of its database.
bool familyAvailable() { return QFontDatabase::families().contains(QLatin1String(family)); }

}  // namespace

void setResourceFolder(const QString& folder) {
    std::lock_guard lock(state().mutex);
    state().resourceFolder = folder;
}

QString resourcePath() {
    QString folder;
    {
        std::lock_guard lock(state().mutex);
        folder = state().resourceFolder;
    }
    QFileInfo info(QDir(folder).filePath(QLatin1String(resourceFile)));
    if (folder.isEmpty()) {
        auto path = Platform::resourceFile(resourceFile);
        if (!path) return {};
        info = QFileInfo(QString::fromStdString(*path));
    }
    return info.isFile() ? info.canonicalFilePath() : QString();
}

bool registerFile(const QString& path) {
    // Korean text in a missing or partial face falls back to Noto CJK first.
    QFont::insertSubstitution(QLatin1String(family), QStringLiteral("Noto Sans CJK KR"));

    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile() || !info.isReadable()) return false;
    const QString file = info.canonicalFilePath();

    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.registeredFiles.contains(file)) return true;

    // Through fontconfig the named instances become faces of their own. Qt
    // reads fontconfig's application set when it first populates its font
    // database; when that already happened, the family does not show up here
    // and Qt's own registration below takes over.
    const QByteArray encoded = QFile::encodeName(file);
    if (FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(encoded.constData())) &&
        familyAvailable()) {
        s.weightFaces = QFontDatabase::styles(QLatin1String(family)).size() > 1;
        s.registeredFiles.insert(file);
        return true;
    }
    const int id = QFontDatabase::addApplicationFont(file);
    if (id < 0 || QFontDatabase::applicationFontFamilies(id).isEmpty()) return false;
    s.weightFaces = QFontDatabase::styles(QLatin1String(family)).size() > 1;
    s.registeredFiles.insert(file);
    return true;
}

bool registerFont() { return registerFile(resourcePath()); }

bool registered() {
    static const bool done = registerFont();
    return done;
}

bool hasWeightFaces() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.weightFaces;
}

}  // namespace ovrane::app::OvraneFonts
