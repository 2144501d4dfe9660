// The symbol painter: every icon the views name is drawn, inside its box, in
// the colour given; unknown names draw nothing.
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

#include "look/symbol_painter.h"

namespace ovrane::app {
namespace {

struct Ink {
    int pixels = 0;       // pixels with any coverage
    QRect bounds;         // where they are
    bool onlyColor = true;  // every covered pixel has the drawing colour's hue
};

Ink paint(const QString& name, int weight, QRectF box, QSize canvas = {64, 64}) {
    QImage image(canvas, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const QColor color(0x0A, 0x71, 0x6D);
    paintSymbol(painter, name, box, color, weight);
    painter.end();
    Ink ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = QColor::fromRgba(image.pixel(x, y));
            if (c.alpha() == 0) continue;
            ++ink.pixels;
            ink.bounds |= QRect(x, y, 1, 1);
            if (c.alpha() > 200 && (std::abs(c.red() - 0x0A) > 2 || std::abs(c.green() - 0x71) > 2 || std::abs(c.blue() - 0x6D) > 2))
                ink.onlyColor = false;
        }
    return ink;
}

TEST(LookSymbols, EveryNamedSymbolDrawsInsideItsBox) {
    // Every symbol the views name.
    const QStringList named{
        "arrow.down.circle", "arrow.up", "bubble.left.and.text.bubble.right", "checklist", "checkmark",
        "checkmark.seal", "chevron.right", "circle", "circle.fill", "doc.on.doc", "doc.text",
        "exclamationmark.circle", "exclamationmark.triangle", "folder", "gearshape", "info.circle",
        "pause.circle", "plus", "square.and.pencil", "stop.fill", "xmark", "xmark.circle.fill"};
    EXPECT_EQ(symbolNames(), named);
    const QRectF box(16, 16, 32, 32);
    for (const QString& name : named) {
        SCOPED_TRACE(name.toStdString());
        const Ink regular = paint(name, 400, box);
        EXPECT_GT(regular.pixels, 40);
        EXPECT_TRUE(box.adjusted(-1, -1, 1, 1).contains(regular.bounds)) << regular.bounds.x() << "," << regular.bounds.y()
                                                                          << " " << regular.bounds.width() << "x" << regular.bounds.height();
        EXPECT_TRUE(regular.onlyColor);
        // Heavier weights draw heavier strokes; plain fills stay the same, and
        // a cut-out cross grows into its disc.
        const int bold = paint(name, 700, box).pixels;
        if (name == QLatin1String("circle.fill") || name == QLatin1String("stop.fill"))
            EXPECT_EQ(bold, regular.pixels);
        else if (name == QLatin1String("xmark.circle.fill"))
            EXPECT_LT(bold, regular.pixels);
        else
            EXPECT_GT(bold, regular.pixels);
    }
}

TEST(LookSymbols, UnknownNamesAndEmptyBoxesDrawNothing) {
    QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    EXPECT_FALSE(paintSymbol(painter, QStringLiteral("doc.on.docs"), QRectF(0, 0, 8, 8), Qt::black));
    EXPECT_FALSE(paintSymbol(painter, QString(), QRectF(0, 0, 8, 8), Qt::black));
    EXPECT_FALSE(paintSymbol(painter, QStringLiteral("circle"), QRectF(0, 0, 0, 8), Qt::black));
    EXPECT_EQ(paint(QStringLiteral("nope"), 400, QRectF(0, 0, 64, 64)).pixels, 0);
}

// The cut-out cross of xmark.circle.fill lets the background through.
TEST(LookSymbols, FilledCircleWithCrossIsCutOut) {
    QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintSymbol(painter, QStringLiteral("xmark.circle.fill"), QRectF(0, 0, 48, 48), Qt::black);
    painter.end();
    EXPECT_EQ(qAlpha(image.pixel(24, 24)), 0) << "centre of the cross";
    EXPECT_EQ(qAlpha(image.pixel(24, 8)), 255) << "disc above the cross";
}

}  // namespace
}  // namespace ovrane::app
