#include "look/ovrane_fonts.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>
#include <QtGui/QFont>
#include <QtGui/QFontDatabase>

#include <fontconfig/fontconfig.h>

#include "ovrane/kit/system/platform.h"

#include <mutex>
#include <vector>

namespace ovrane::app::OvraneFonts {

namespace {

// Where Debian's packages put the fonts the program takes from them.
constexpr const char* debianCodeFontFolder = "/usr/share/fonts/truetype/naver-d2coding";
constexpr const char* debianFallbackFiles[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
                                               "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf"};
constexpr const char* debianEmojiFile = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";

struct State {
    std::mutex mutex;
    QString resourceFolder;         // set by tools; empty: the usual places
    QString codeFontFolder;         // set by tests; empty: Debian's place
    QString codeFamily;             // the monospaced styles' family, once registered
    QSet<QString> registeredFiles;  // canonical paths registered by this process
    bool weightFaces = false;
};

State& state() {
    static State s;
    return s;
}

// Family lookups are cheap after Qt's first population of its database.
bool familyAvailable(const char* name = family) { return QFontDatabase::families().contains(QLatin1String(name)); }

// A package font's family and its files.
struct PackageFont {
    const char* family;
    QStringList files;
};

QStringList existing(const QStringList& paths) {
    QStringList out;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (info.isFile() && info.isReadable()) out << info.canonicalFilePath();
    }
    return out;
}

std::vector<PackageFont> packageFonts() {
    QString folder;
    {
        std::lock_guard lock(state().mutex);
        folder = state().codeFontFolder.isEmpty() ? QString::fromLatin1(debianCodeFontFolder) : state().codeFontFolder;
    }
    // The file name carries the font's version: take whatever the package ships.
    QStringList code;
    const QStringList patterns{QStringLiteral("*.ttc"), QStringLiteral("*.ttf"), QStringLiteral("*.otf")};
    for (const QFileInfo& info : QDir(folder).entryInfoList(patterns, QDir::Files, QDir::Name)) code << info.filePath();
    QStringList fallback;
    for (const char* file : debianFallbackFiles) fallback << QString::fromLatin1(file);
    return {{codeFamily, existing(code)},
            {codeFallbackFamily, existing(fallback)},
            {emojiFamily, existing({QString::fromLatin1(debianEmojiFile)})}};
}

// Adds a file to fontconfig's application set: seen by Qt when it has not
// read its font database yet.
bool addToFontconfig(const QString& file) {
    const QByteArray encoded = QFile::encodeName(file);
    return FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(encoded.constData()));
}

// Each style falls back to faces of its own kind: Korean from Noto CJK (the
// monospaced cut for code), then colour emoji.
void insertFallbacks() {
    const QString emoji = QString::fromLatin1(emojiFamily);
    QFont::insertSubstitutions(QLatin1String(family), {QStringLiteral("Noto Sans CJK KR"), emoji});
    QFont::insertSubstitutions(QLatin1String(codeFamily),
                               {QLatin1String(codeFallbackFamily), QStringLiteral("Noto Sans Mono CJK KR"), emoji});
    QFont::insertSubstitutions(QLatin1String(codeFallbackFamily), {QStringLiteral("Noto Sans Mono CJK KR"), emoji});
}

// Registers the package fonts and the application font; the package fonts
// go to fontconfig first, so that one reading of Qt's database sees them all.
bool registerAll() {
    const std::vector<PackageFont> fonts = packageFonts();
    for (const PackageFont& font : fonts)
        for (const QString& file : font.files) addToFontconfig(file);
    const bool application = registerFont();
    // A family fontconfig's set did not bring (Qt had read its database
    // before): Qt's own registration.
    for (const PackageFont& font : fonts)
        if (!familyAvailable(font.family))
            for (const QString& file : font.files) QFontDatabase::addApplicationFont(file);
    const QString code = QString::fromLatin1(familyAvailable(codeFamily) ? codeFamily : codeFallbackFamily);
    std::lock_guard lock(state().mutex);
    state().codeFamily = code;
    return application;
}

}  // namespace

void setCodeFontFolder(const QString& folder) {
    std::lock_guard lock(state().mutex);
    state().codeFontFolder = folder;
}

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
        auto path = sys::Platform::resourceFile(resourceFile);
        if (!path) return {};
        info = QFileInfo(QString::fromStdString(*path));
    }
    return info.isFile() ? info.canonicalFilePath() : QString();
}

bool registerFile(const QString& path) {
    // Korean text and emoji in a missing or partial face fall back to Noto.
    insertFallbacks();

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
    if (addToFontconfig(file) && familyAvailable()) {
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
    static const bool done = registerAll();
    return done;
}

QString codeFamilyInUse() {
    registered();
    std::lock_guard lock(state().mutex);
    return state().codeFamily;
}

bool hasWeightFaces() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.weightFaces;
}

}  // namespace ovrane::app::OvraneFonts
