// Views take every colour from the tokens: no QML file and no C++ view file
// outside the token files writes a colour value of its own.
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtGui/QColor>

#include <gtest/gtest.h>

namespace {

// Scans source text line by line for colour values: each line first loses its // comment, then is
// matched against patterns chosen by this enum, since QML and C++ write colours differently. A
// quoted hex value counts in both languages, a quoted colour name only in QML. One test pins the
// scanner with sample lines, one feeds it very long input, and the last runs it over the view
// folders and reports each line it finds.
enum class Kind { qml, cpp };

// The line without its // comment (quotes are respected, so "http://" stays).
QString withoutComment(const QString& line) {
    // Holds the quote character that opened the current string, null outside one, so an apostrophe
    // inside "..." does not end it.
    QChar quote;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (!quote.isNull()) {
            // Skips the escaped character, so in "a\"//b" the inner quote does not close the
            // string and the slashes stay part of it.
            if (c == u'\\') ++i;
            else if (c == quote) quote = QChar();
        } else if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c == u'/' && i + 1 < line.size() && line[i + 1] == u'/') {
            return line.left(i);
        }
    }
    return line;
}

bool isNamedColour(const QString& word) {
    // Built once, on the first call; QML accepts these names in any case, hence the
    // case-insensitive lookup below.
    static const QStringList names = [] {
        QStringList list = QColor::colorNames();
        list.removeAll(QStringLiteral("transparent"));  // the platform's clear colour is allowed
        return list;
    }();
    return names.contains(word, Qt::CaseInsensitive);
}

// The 1-based numbers of the lines that write a colour literal.
QList<int> colourLiterals(const QString& text, Kind kind) {
    // Each pattern is anchored on a fixed token, so a scan is linear in the line.
    static const QRegularExpression hexString(QStringLiteral(R"(["']#(?:[0-9A-Fa-f]{3,4}|[0-9A-Fa-f]{6}|[0-9A-Fa-f]{8})["'])"));
    // Letters only between the quotes, so "checkmark.seal" is never looked up; 20 letters just
    // fits the longest name, lightgoldenrodyellow.
    static const QRegularExpression quoted(QStringLiteral(R"(["']([A-Za-z]{3,20})["'])"));
    static const QRegularExpression qmlCall(QStringLiteral(R"(\bQt\.(?:rgba|hsla|hsva|color)\s*\()"));
    // QColor( counts only when a digit, a quote or Qt:: follows, so QColor(token) passes.
    static const QRegularExpression cppCall(QStringLiteral(
        R"(\bQColor\s*[({]\s*(?:[0-9"]|Qt::)|\bQColor::from(?:Rgb|Rgba|RgbF|Hsv|HsvF|Hsl|HslF|Cmyk|CmykF|String)\s*\(|\bqRgba?\s*\()"));
    // The closing \b keeps longer identifiers out: Qt::black_hole does not match, because the
    // underscore continues the word.
    static const QRegularExpression cppGlobal(QStringLiteral(
        R"(\bQt::(?:white|black|red|darkRed|green|darkGreen|blue|darkBlue|cyan|darkCyan|magenta|darkMagenta|yellow|darkYellow|gray|darkGray|lightGray|color0|color1)\b)"));
    QList<int> lines;
    const QStringList all = text.split(u'\n');
    for (qsizetype n = 0; n < all.size(); ++n) {
        const QString line = withoutComment(all[n]);
        bool found = line.contains(hexString);
        if (kind == Kind::qml) {
            found = found || line.contains(qmlCall);
            // Tries every quoted word until one is a colour name, as the first on a line may be
            // something else; skipped when a pattern above already matched.
            for (auto it = quoted.globalMatch(line); !found && it.hasNext();) found = isNamedColour(it.next().captured(1));
        } else {
            found = found || line.contains(cppCall) || line.contains(cppGlobal);
        }
        // A line is listed once however many literals it holds.
        if (found) lines << int(n + 1);
    }
    return lines;
}

TEST(LookColourLiterals, ScannerFindsLiteralsAndNothingElse) {
    struct Row { const char* line; Kind kind; bool literal; };
    const Row rows[] = {
        {R"(color: "#0a716d")", Kind::qml, true},
        {R"(color: '#FFF')", Kind::qml, true},
        {R"(border.color: "#802E6EE7")", Kind::qml, true},
        {R"(color: "white")", Kind::qml, true},
        {R"(color: "DarkSlateGray")", Kind::qml, true},
        {R"(color: Qt.rgba(1, 0, 0, 1))", Kind::qml, true},
        {R"(color: Qt.hsla(0.5, 1, 0.5, 1))", Kind::qml, true},
        {R"(property color warm: "#e7c07a" // amber)", Kind::qml, true},
        {R"(color: OvranePalette.accent)", Kind::qml, false},
        {R"(color: "transparent")", Kind::qml, false},
        {R"(color: Qt.darker(OvranePalette.surface, 1.1))", Kind::qml, false},
        {R"(text: "검증 통과 #1")", Kind::qml, false},
        {R"(text: "#include")", Kind::qml, false},
        {R"(// was "#ffffff" before the tokens)", Kind::qml, false},
        {R"(source: "https://example.invalid/#abc")", Kind::qml, false},
        {R"(name: "checkmark.seal")", Kind::qml, false},
        {R"(painter.fillRect(r, QColor(255, 0, 0));)", Kind::cpp, true},
        {R"(QColor c("#123456");)", Kind::cpp, true},
        {R"(auto c = QColor::fromRgbF(0.1, 0.2, 0.3);)", Kind::cpp, true},
        {R"(painter.setPen(Qt::black);)", Kind::cpp, true},
        {R"(image.setPixel(0, 0, qRgb(1, 2, 3));)", Kind::cpp, true},
        {R"(QColor c = palette.accent();)", Kind::cpp, false},
        {R"(image.fill(Qt::transparent);)", Kind::cpp, false},
        {R"(painter.setPen(QColor(token));)", Kind::cpp, false},
        {R"(setFlag(Qt::black_hole);)", Kind::cpp, false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(!colourLiterals(QString::fromUtf8(r.line), r.kind).isEmpty(), r.literal) << r.line;
    EXPECT_EQ(colourLiterals(QStringLiteral("a\ncolor: \"red\"\nb\ncolor: \"#fff\""), Kind::qml), (QList<int>{2, 4}));
}

// A long hostile line is scanned in one pass.
TEST(LookColourLiterals, LongLinesStayLinear) {
    // Near misses throughout: the quoted # is followed by another #, not a hex digit, and each
    // QColor( by another Q or the end of the line, so neither kind may report it.
    const QString line = QStringLiteral("color: \"") + QString(200000, u'#') + QStringLiteral("\" ") +
                         QStringLiteral("QColor(") .repeated(20000);
    EXPECT_TRUE(colourLiterals(line, Kind::qml).isEmpty());
    EXPECT_TRUE(colourLiterals(line, Kind::cpp).isEmpty());
}

TEST(LookColourLiterals, NoViewFileWritesAColour) {
    const QString root = QStringLiteral(OVRANE_SOURCE_DIR);
    // The token files themselves are the one place colour values live.
    const QStringList tokenFiles{QStringLiteral("OVRANE/src/look/palette.h"), QStringLiteral("OVRANE/src/look/palette_object.cpp")};
    struct Tree { QString folder; QStringList patterns; Kind kind; };
    const Tree trees[] = {
        {QStringLiteral("OVRANE/qml"), {QStringLiteral("*.qml")}, Kind::qml},
        {QStringLiteral("OVRANE/testing"), {QStringLiteral("*.qml")}, Kind::qml},
        {QStringLiteral("OVRANE/src"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, Kind::cpp},
    };
    int scanned = 0;
    for (const Tree& t : trees) {
        QDirIterator it(root + u'/' + t.folder, t.patterns, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // The +1 drops the slash after the root, leaving a path in the form that tokenFiles
            // uses.
            const QString relative = path.mid(root.size() + 1);
            if (tokenFiles.contains(relative)) continue;
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
            ++scanned;
            // ADD_FAILURE does not end the test, so one run lists every offending line in all
            // trees.
            for (int line : colourLiterals(QString::fromUtf8(file.readAll()), t.kind))
                ADD_FAILURE() << relative.toStdString() << ":" << line << " writes a colour: use a token";
        }
    }
    // A missing folder just yields no files, so without this floor a wrong root would pass with
    // nothing scanned.
    EXPECT_GT(scanned, 10) << "the view folders were not found under " << root.toStdString();
}

}  // namespace
