// Draws the program's icon: the brand mark the window shows (the same drawing,
// in the dark appearance), scaled with its strokes onto a rounded square of
// the dark window canvas, as a PNG of each size given.
//   ovrane-icon-maker FOLDER SIZE...   writes FOLDER/<SIZE>x<SIZE>/apps/ovrane.png
#include "look/palette.h"
#include "orbs/orb_drawings.h"
#include "orbs/painter_surface.h"

#include <QtCore/QDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    using namespace ovrane::app;
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fputs("usage: ovrane-icon-maker FOLDER SIZE...\n", stderr);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size < 16 || size > 1024) {
            std::fprintf(stderr, "ovrane-icon-maker: bad size %s\n", argv[i]);
            return 2;
        }
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        const Rgba c = Palette::srgb(Palette::canvas.value(Appearance::dark));
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha)));
        const double margin = size / 16.0;
        painter.drawRoundedRect(QRectF(margin, margin, size - 2 * margin, size - 2 * margin), size * 0.2, size * 0.2);
        // The mark at its design size, scaled as a whole so that its strokes grow with it.
        const double scale = (size - 4 * margin) / markDesignSide;
        painter.translate(2 * margin, 2 * margin);
        painter.scale(scale, scale);
        PainterSurface surface(painter);
        OrbPen pen = markPen(surface, markDesignSide, markDesignSide);
        drawMark(pen, Appearance::dark);
        painter.end();
        const QString dir = folder + QStringLiteral("/%1x%1/apps").arg(size);
        if (!QDir().mkpath(dir) || !image.save(dir + QStringLiteral("/ovrane.png"))) {
            std::fprintf(stderr, "ovrane-icon-maker: cannot write %s\n", qPrintable(dir));
            return 1;
        }
    }
    return 0;
}
