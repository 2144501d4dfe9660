// The gallery program: screenshots of the swatches and text styles in both
// themes, probed pixel by pixel, the button with a fixture, a run without the
// application font, and its refusals. The pictures stay in the build folder
// (OVRANE/tests/look/gallery/) to be looked at.
#include <QtCore/QDir>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>

#include <gtest/gtest.h>

#include "gallery_picture.h"
#include "look/palette.h"
#include "look_test_support.h"

namespace ovrane::app {
namespace {

struct GalleryRun {
    int status = -1;
    QJsonObject report;
    QString errors;
};

GalleryRun gallery(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(OVRANE_GALLERY), args);
    GalleryRun r;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        r.errors = QStringLiteral("timed out");
        return r;
    }
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.report = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    r.errors = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QString shotPath(const QString& name) {
    const QString dir = QDir::currentPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    return dir + u'/' + name;
}

size_t indexOf(std::string_view token) {
    for (size_t i = 0; i < Palette::all.size(); ++i)
        if (Palette::all[i].name == token) return i;
    return Palette::all.size();
}

// How many pixels are within a few steps of `colour` in every channel: glyph
// stems that cover nearly the whole pixel.
int pixelCountNear(const QImage& picture, uint32_t colour) {
    const QColor want = QColor::fromRgb(colour);
    int n = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = QColor::fromRgb(picture.pixel(x, y));
            n += qAbs(c.red() - want.red()) <= 24 && qAbs(c.green() - want.green()) <= 24 &&
                 qAbs(c.blue() - want.blue()) <= 24;
        }
    return n;
}

// The centre of swatch i (24 x 24 at x 12, in 32-pixel rows).
QPoint swatchCentre(size_t i) { return {24, int(i) * 32 + 16}; }

TEST(LookGallery, SwatchesShowEachThemesValues) {
    for (Appearance a : {Appearance::light, Appearance::dark}) {
        const QString theme = a == Appearance::dark ? QStringLiteral("night") : QStringLiteral("dawn");
        SCOPED_TRACE(theme.toStdString());
        const QString out = shotPath(QStringLiteral("swatches-") + theme + QStringLiteral(".png"));
        const GalleryRun r = gallery({QStringLiteral("--component"), QStringLiteral("swatches"), QStringLiteral("--theme"), theme,
                               QStringLiteral("--width"), QStringLiteral("240"), QStringLiteral("--out"), out});
        ASSERT_EQ(r.status, 0) << r.errors.toStdString();
        EXPECT_EQ(r.report.value(QStringLiteral("appearance")).toString(),
                  a == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light"));
        const QImage shot(out);
        ASSERT_EQ(shot.size(), QSize(240, int(Palette::all.size()) * 32));
        // Two opaque swatches, and the page behind them.
        for (std::string_view token : {"accent", "red"}) {
            const ColorToken& t = Palette::all[indexOf(token)];
            EXPECT_EQ(opaque(shot.pixel(swatchCentre(indexOf(token)))), t.value(a)) << token;
        }
        EXPECT_EQ(opaque(shot.pixel(2, 2)), Palette::canvas.value(a));
        // The glyph's halo: gone in the light theme, a faint accent over the page in the dark.
        const QColor glow = QColor::fromRgb(shot.pixel(swatchCentre(indexOf("orbGlow"))));
        if (a == Appearance::light) {
            EXPECT_EQ(opaque(glow.rgba()), Palette::canvas.light);
        } else {
            // 0x2E of 6EE7E0 over 070B0D, per channel, within rounding.
            auto blend = [](int top, int bottom) { return (top * 0x2E + bottom * (255 - 0x2E)) / 255.0; };
            EXPECT_NEAR(glow.red(), blend(0x6E, 0x07), 1.5);
            EXPECT_NEAR(glow.green(), blend(0xE7, 0x0B), 1.5);
            EXPECT_NEAR(glow.blue(), blend(0xE0, 0x0D), 1.5);
        }
    }
}

TEST(LookGallery, TextStylesInBothThemes) {
    for (Appearance a : {Appearance::light, Appearance::dark}) {
        const QString theme = a == Appearance::dark ? QStringLiteral("night") : QStringLiteral("dawn");
        SCOPED_TRACE(theme.toStdString());
        const QString out = shotPath(QStringLiteral("text-styles-") + theme + QStringLiteral(".png"));
        const GalleryRun r = gallery({QStringLiteral("--component"), QStringLiteral("text-styles"), QStringLiteral("--theme"), theme,
                               QStringLiteral("--width"), QStringLiteral("520"), QStringLiteral("--out"), out});
        ASSERT_EQ(r.status, 0) << r.errors.toStdString();
        EXPECT_TRUE(r.report.value(QStringLiteral("fontRegistered")).toBool());
        const QImage shot(out);
        ASSERT_EQ(shot.width(), 520);
        EXPECT_GT(shot.height(), 17 * 50) << "seventeen specimens of two lines";
        EXPECT_EQ(opaque(shot.pixel(1, 1)), Palette::canvas.value(a));
        // Specimens in the primary text colour, names in the secondary one.
        EXPECT_GT(pixelCount(shot, Palette::textPrimary.value(a)), 2000);
        // The names are in the thin code face: count nearly covered pixels too.
        EXPECT_GT(pixelCountNear(shot, Palette::textSecondary.value(a)), 200);
    }
}

TEST(LookGallery, ButtonFromAFixture) {
    QTemporaryDir dir;
    const QString fixture = dir.filePath(QStringLiteral("button.json"));
    ASSERT_TRUE(test::writeFile(fixture, R"({"text": "시작하기"})"));
    const QString out = shotPath(QStringLiteral("primary-button-night.png"));
    const GalleryRun r = gallery({QStringLiteral("--component"), QStringLiteral("PrimaryButton"), QStringLiteral("--fixture"),
                           fixture, QStringLiteral("--theme"), QStringLiteral("night"), QStringLiteral("--width"),
                           QStringLiteral("300"), QStringLiteral("--out"), out});
    ASSERT_EQ(r.status, 0) << r.errors.toStdString();
    const QImage shot(out);
    ASSERT_EQ(shot.size(), QSize(300, 52));
    EXPECT_EQ(opaque(shot.pixel(20, 26)), Palette::accent.dark);
    EXPECT_GT(pixelCount(shot, Palette::onAccent.dark), 30) << "the label";
    // The rounded corner shows the page.
    EXPECT_EQ(opaque(shot.pixel(0, 0)), Palette::canvas.dark);
}

// Any QML file of the caller's, in the chosen theme and width.
TEST(LookGallery, RendersAQmlFile) {
    QTemporaryDir dir;
    const QString view = dir.filePath(QStringLiteral("Strip.qml"));
    ASSERT_TRUE(test::writeFile(view, "import QtQuick\nimport Ovrane\nRectangle { implicitHeight: 40; color: OvranePalette.redSoft }\n"));
    const QString out = dir.filePath(QStringLiteral("strip.png"));
    const GalleryRun r = gallery({QStringLiteral("--component"), view, QStringLiteral("--theme"),
                                  QStringLiteral("night"), QStringLiteral("--width"), QStringLiteral("64"),
                                  QStringLiteral("--out"), out});
    ASSERT_EQ(r.status, 0) << r.errors.toStdString();
    const QImage shot(out);
    ASSERT_EQ(shot.size(), QSize(64, 40));
    EXPECT_EQ(opaque(shot.pixel(32, 20)), Palette::redSoft.dark);
}

// The rows of a picture that hold ink (pixels apart from `ground`) between
// columns `left` and `right`, grouped into bands of consecutive rows.
std::vector<std::pair<int, int>> inkBands(const QImage& shot, uint32_t ground, int left, int right) {
    std::vector<std::pair<int, int>> bands;
    for (int y = 2; y < shot.height() - 2; ++y) {
        bool ink = false;
        for (int x = left; x < right && !ink; ++x) ink = opaque(shot.pixel(x, y)) != ground;
        if (!ink) continue;
        if (!bands.empty() && bands.back().second == y - 1) bands.back().second = y;
        else bands.emplace_back(y, y);
    }
    return bands;
}

// The rightmost inked column of a band.
int rightmostInk(const QImage& shot, std::pair<int, int> band, uint32_t ground, int left, int right) {
    int last = -1;
    for (int y = band.first; y <= band.second; ++y)
        for (int x = left; x < right; ++x)
            if (opaque(shot.pixel(x, y)) != ground) last = std::max(last, x);
    return last;
}

// A code block whose comments are Korean, in both themes: the bar after a
// Korean comment stands in the same column as after a Latin one of the same
// width, and the title line's emoji is drawn in colour.
TEST(LookGallery, CodeBlockWithKoreanCommentsInBothThemes) {
    QTemporaryDir dir;
    const QString fixture = dir.filePath(QStringLiteral("code.json"));
    ASSERT_TRUE(test::writeFile(fixture, R"({"language": "yaml", "code":
        "# 배포 설정: 웹 서버 파드를 세 개 띄워요 🚀\napiVersion: apps/v1\nkind: Deployment\nspec:\n  replicas: 3     # 파드 개수|\n  revision: 10    # abcd efgh|\n  port: 8080      # 포트 번호|"})"));
    for (Appearance a : {Appearance::light, Appearance::dark}) {
        const QString theme = a == Appearance::dark ? QStringLiteral("night") : QStringLiteral("dawn");
        SCOPED_TRACE(theme.toStdString());
        const QString out = shotPath(QStringLiteral("code-block-korean-") + theme + QStringLiteral(".png"));
        const GalleryRun r = gallery({QStringLiteral("--component"), QStringLiteral("CodeBlockView"), QStringLiteral("--fixture"),
                                      fixture, QStringLiteral("--theme"), theme, QStringLiteral("--width"),
                                      QStringLiteral("560"), QStringLiteral("--out"), out});
        ASSERT_EQ(r.status, 0) << r.errors.toStdString();
        const QImage shot(out);
        ASSERT_EQ(shot.width(), 560);
        // The code lines' ground, right of the line numbers and short of the frame.
        const int left = 40, right = shot.width() - 8;
        const uint32_t ground = opaque(shot.pixel(right - 4, shot.height() - 6));
        const auto bands = inkBands(shot, ground, left, right);
        ASSERT_GE(bands.size(), 7u) << "seven code lines below the header";
        // The last three lines end in a bar at the same column.
        std::vector<int> bars;
        for (size_t i = bands.size() - 3; i < bands.size(); ++i) bars.push_back(rightmostInk(shot, bands[i], ground, left, right));
        EXPECT_LE(std::abs(bars[0] - bars[1]), 1) << bars[0] << " " << bars[1];
        EXPECT_LE(std::abs(bars[2] - bars[1]), 1) << bars[2] << " " << bars[1];
        // The title comment's rocket: colour, not a grey box.
        const auto title = bands[bands.size() - 7];
        int coloured = 0;
        for (int y = title.first; y <= title.second; ++y)
            for (int x = left; x < right; ++x) coloured += QColor::fromRgb(shot.pixel(x, y)).hsvSaturation() > 120 &&
                                                           QColor::fromRgb(shot.pixel(x, y)).value() > 80;
        EXPECT_GT(coloured, 20);
    }
}

// Without the font file the program still starts and draws its text in the
// substitute face.
TEST(LookGallery, RunsWithoutTheApplicationFont) {
    QTemporaryDir empty;
    const QString out = shotPath(QStringLiteral("text-styles-without-font.png"));
    const GalleryRun r = gallery({QStringLiteral("--component"), QStringLiteral("text-styles"), QStringLiteral("--resources"),
                           empty.path(), QStringLiteral("--out"), out});
    ASSERT_EQ(r.status, 0) << r.errors.toStdString();
    EXPECT_FALSE(r.report.value(QStringLiteral("fontRegistered")).toBool(true));
    EXPECT_GT(pixelCount(QImage(out), Palette::textPrimary.light), 2000);
}

TEST(LookGallery, RefusesBadRequests) {
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("x.png"));
    struct Case { QStringList args; int status; };
    const Case cases[] = {
        {{QStringLiteral("--component"), QStringLiteral("swatches")}, 2},
        {{QStringLiteral("--component"), QStringLiteral("swatches"), QStringLiteral("--theme"), QStringLiteral("dusk"), QStringLiteral("--out"), out}, 2},
        {{QStringLiteral("--component"), QStringLiteral("swatches"), QStringLiteral("--width"), QStringLiteral("0"), QStringLiteral("--out"), out}, 2},
        {{QStringLiteral("--component"), QStringLiteral("swatches"), QStringLiteral("--width"), QStringLiteral("99999"), QStringLiteral("--out"), out}, 2},
        {{QStringLiteral("--component"), QStringLiteral("swatches"), QStringLiteral("--fixture"), dir.filePath(QStringLiteral("none.json")), QStringLiteral("--out"), out}, 2},
        // A name is a type name, never QML text of its own.
        {{QStringLiteral("--component"), QStringLiteral("Item {} Rectangle"), QStringLiteral("--out"), out}, 2},
        {{QStringLiteral("--component"), QStringLiteral("NoSuchView"), QStringLiteral("--out"), out}, 1},
    };
    for (const Case& c : cases) {
        const GalleryRun r = gallery(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.join(u' ').toStdString() << "\n" << r.errors.toStdString();
        EXPECT_FALSE(r.errors.isEmpty());
    }
    EXPECT_FALSE(QFile::exists(out));
}

}  // namespace
}  // namespace ovrane::app
