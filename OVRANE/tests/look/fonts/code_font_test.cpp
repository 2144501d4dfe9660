// The code font and the emoji fallback, whatever the machine's fontconfig
// says. ctest starts this program three times (see ../CMakeLists.txt): under
// the machine's configuration, and under a private one whose "monospace" is a
// proportional face and which knows no font but that one, with and without
// the code font's package folder. OVRANE_TEST_FONT_SETUP names the case.
#include <QtCore/QTemporaryDir>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontInfo>
#include <QtGui/QFontMetricsF>
#include <QtGui/QGlyphRun>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QRawFont>
#include <QtGui/QTextLayout>

#include <gtest/gtest.h>

#include "look/ovrane_fonts.h"
#include "look/type_scale_object.h"

namespace ovrane::app {
namespace {

bool privateConfig() { return !qEnvironmentVariableIsEmpty("FONTCONFIG_FILE"); }
bool withoutCodeFont() { return qEnvironmentVariable("OVRANE_TEST_FONT_SETUP") == QLatin1String("without-code-font"); }

// Runs before any test draws text: hides the code font's folder in that case.
class Setup : public ::testing::Environment {
public:
    void SetUp() override {
        if (withoutCodeFont()) OvraneFonts::setCodeFontFolder(empty_.path());
    }

private:
    QTemporaryDir empty_;
};
const auto* const setup = ::testing::AddGlobalTestEnvironment(new Setup);

// Qt Quick lays text out with the faces' design metrics.
QTextLayout* laidOut(QTextLayout& layout) {
    QTextOption option;
    option.setUseDesignMetrics(true);
    layout.setTextOption(option);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    return &layout;
}

// Where the pen stands after the text (ink may overhang it).
qreal advance(const QFont& font, const QString& text) {
    QTextLayout layout(text, font);
    return laidOut(layout)->lineAt(0).cursorToX(text.size());
}

// FreeType scales advances in 1/64 pixel steps, so two half-width advances
// may miss one full-width advance by one step.
constexpr qreal step = 1.0 / 64;

// Every printable ASCII character has the advance of "M".
void expectFixedWidthAscii(const QFont& font) {
    const qreal m = advance(font, QStringLiteral("M"));
    ASSERT_GT(m, 0);
    for (char16_t c = 0x20; c < 0x7F; ++c)
        EXPECT_NEAR(advance(font, QString(QChar(c))), m, step) << "character " << char(c);
}

// The families the glyphs of `text` are drawn from, in order.
QStringList familiesOf(const QFont& font, const QString& text) {
    QTextLayout layout(text, font);
    QStringList families;
    for (const QGlyphRun& run : laidOut(layout)->glyphRuns()) families << run.rawFont().familyName();
    return families;
}

const TextStyle* codeStyles[] = {&TypeScale::code, &TypeScale::codeSmall};

// The setup is the one the test claims: the machine's "monospace" is a
// proportional face under the private configuration.
TEST(PrivateFontconfig, MonospaceIsProportional) {
    ASSERT_TRUE(privateConfig());
    const QFont system = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    EXPECT_EQ(QFontInfo(system).family(), QStringLiteral("DejaVu Sans"));
    EXPECT_NE(advance(system, QStringLiteral("i")), advance(system, QStringLiteral("M")));
}

// D2Coding, Latin in one column width. fontconfig calls it "dual" spaced, not
// "mono" (Hangul takes two columns), so Qt's own fixed-pitch flag is false:
// the widths are measured instead.
TEST(CodeFont, MonospacedStylesTakeTheCodeFont) {
    ASSERT_FALSE(withoutCodeFont());
    EXPECT_EQ(OvraneFonts::codeFamilyInUse(), QLatin1String(OvraneFonts::codeFamily));
    for (const TextStyle* s : codeStyles) {
        SCOPED_TRACE(std::string(s->name));
        const QFont font = fontFor(*s);
        const QFontInfo info(font);
        EXPECT_EQ(info.family(), QLatin1String(OvraneFonts::codeFamily));
        EXPECT_EQ(info.pixelSize(), int(s->size));
        EXPECT_EQ(info.weight(), int(s->weight));
        expectFixedWidthAscii(font);
    }
}

// A Hangul syllable is two columns wide, so the columns after a Korean comment
// stay where they are on a line without one.
TEST(CodeFont, KoreanCommentsKeepTheColumns) {
    ASSERT_FALSE(withoutCodeFont());
    for (const TextStyle* s : codeStyles) {
        SCOPED_TRACE(std::string(s->name));
        const QFont font = fontFor(*s);
        const qreal column = advance(font, QStringLiteral("a"));
        for (const char* syllable : {"가", "한", "글", "힣", "뷁"})
            EXPECT_NEAR(advance(font, QString::fromUtf8(syllable)), 2 * column, step) << syllable;
        // The same column count before the bar: 5 syllables, 5 Latin pairs.
        const QString korean = QString::fromUtf8("replicas: 3  # 파드 세 개 | x");
        const QString latin = QString::fromUtf8("replicas: 3  # abcd ef gh | x");
        QTextLayout k(korean, font), l(latin, font);
        const qreal kx = laidOut(k)->lineAt(0).cursorToX(korean.indexOf(u'|'));
        const qreal lx = laidOut(l)->lineAt(0).cursorToX(latin.indexOf(u'|'));
        EXPECT_NEAR(kx, lx, 5 * step);
        EXPECT_NEAR(lx, latin.indexOf(u'|') * column, latin.indexOf(u'|') * step);
        // Every Korean glyph from the code font itself, none from a fallback face.
        EXPECT_EQ(familiesOf(font, korean), QStringList{QLatin1String(OvraneFonts::codeFamily)});
    }
}

// Without the code font's package the styles take DejaVu Sans Mono, which the
// program registers itself (the private configuration has no monospaced face).
TEST(CodeFontFallback, MonospacedStylesTakeDejaVuSansMono) {
    ASSERT_TRUE(withoutCodeFont());
    EXPECT_EQ(OvraneFonts::codeFamilyInUse(), QLatin1String(OvraneFonts::codeFallbackFamily));
    for (const TextStyle* s : codeStyles) {
        SCOPED_TRACE(std::string(s->name));
        const QFont font = fontFor(*s);
        const QFontInfo info(font);
        EXPECT_EQ(info.family(), QLatin1String(OvraneFonts::codeFallbackFamily));
        EXPECT_TRUE(info.fixedPitch());
        EXPECT_EQ(info.pixelSize(), int(s->size));
        expectFixedWidthAscii(font);
    }
}

// Emoji come from the colour emoji font in every style, and draw in colour:
// a face without them would draw grey boxes.
void expectColourEmoji() {
    for (const TextStyle* s : {&TypeScale::bodyLarge, &TypeScale::body, &TypeScale::code}) {
        SCOPED_TRACE(std::string(s->name));
        const QFont font = fontFor(*s);
        const QString text = QString::fromUtf8("배포 완료 🚀 좋아요 👍 x");
        const QStringList families = familiesOf(font, text);
        EXPECT_TRUE(families.contains(QLatin1String(OvraneFonts::emojiFamily))) << families.join(u',').toStdString();

        QImage image(200, 40, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(4, 30, QString::fromUtf8("🚀👍"));
        painter.end();
        int coloured = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (QColor(image.pixel(x, y)).hsvSaturation() > 100) ++coloured;
        EXPECT_GT(coloured, 40);
    }
}

TEST(CodeFont, EmojiDrawInColour) { expectColourEmoji(); }
TEST(CodeFontFallback, EmojiDrawInColour) { expectColourEmoji(); }

}  // namespace
}  // namespace ovrane::app
