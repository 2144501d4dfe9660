/*
 * Turns a symbol name into vector paths on a 24-unit grid and paints them in one colour, scaled
 * into a box. paintSymbol() finds the name in a static table of builders, hands the builder the
 * stroke width for the weight, then strokes and fills the Shape it returns. Plain line symbols
 * leave their stroking to the pen; where one part hides or cuts another, the builder outlines the
 * strokes itself and returns areas to fill. symbolNames() lists the keys of the same table, so an
 * entry added there is both drawable and listed.
 */
#include "look/symbol_painter.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPainterPathStroker>

#include <cmath>
#include <functional>
#include <map>
#include <numbers>

namespace ovrane::app {

namespace {

// One symbol in grid units: stroked outlines plus filled shapes.
struct Shape {
    QPainterPath stroke;
    QPainterPath fill;
};

// Joins the points in order and leaves the path open; repeating the first point at the end makes a
// closed figure, as the folder and the triangle do.
QPainterPath line(std::initializer_list<QPointF> points) {
    QPainterPath p;
    bool first = true;
    for (const QPointF& pt : points) {
        if (first) p.moveTo(pt); else p.lineTo(pt);
        first = false;
    }
    return p;
}

QPainterPath circle(QPointF c, qreal r) {
    QPainterPath p;
    p.addEllipse(c, r, r);
    return p;
}

QPainterPath roundRect(QRectF r, qreal radius) {
    QPainterPath p;
    p.addRoundedRect(r, radius, radius);
    return p;
}

// Dots are filled, not stroked, so they stay 2.5 units across at every weight.
QPainterPath dot(QPointF c, qreal r = 1.25) { return circle(c, r); }

// The outline that a stroke of `width` along `path` covers.
QPainterPath outline(const QPainterPath& path, qreal width) {
    // Path subtraction and union work on areas, so a stroke has to become an area first. Round
    // caps and joins match the pen in paintSymbol(), which keeps these symbols alike to the
    // stroked ones.
    QPainterPathStroker s;
    s.setWidth(width);
    s.setCapStyle(Qt::RoundCap);
    s.setJoinStyle(Qt::RoundJoin);
    return s.createStroke(path);
}

const QPointF mid(12, 12);

using Builder = std::function<Shape(qreal strokeWidth)>;

// Built on first use and then kept. The map orders its keys, which is what makes symbolNames()
// sorted. A builder uses its width argument only when it has to outline or cut strokes itself.
const std::map<QString, Builder>& builders() {
    static const std::map<QString, Builder> table{
        {QStringLiteral("arrow.down.circle"), [](qreal) {
             // Radius 9.5 leaves room for the pen: the widest stroke, 2.4, reaches 9.5 + 1.2 =
             // 10.7 from the centre, inside the grid's 12.
             QPainterPath s = circle(mid, 9.5);
             s.addPath(line({{12, 7}, {12, 16.5}}));
             s.addPath(line({{8.3, 12.8}, {12, 16.5}, {15.7, 12.8}}));
             return Shape{s, {}};
         }},
        {QStringLiteral("arrow.up"), [](qreal) {
             QPainterPath s = line({{12, 20}, {12, 4.5}});
             s.addPath(line({{5.5, 11}, {12, 4.5}, {18.5, 11}}));
             return Shape{s, {}};
         }},
        {QStringLiteral("bubble.left.and.text.bubble.right"), [](qreal w) {
             QPainterPath right = roundRect({9, 9.5, 13, 10}, 3);
             // The tail is a separate open line that starts on the bubble's bottom edge (9.5 + 10
             // = 19.5) and ends inside its body.
             right.moveTo(18.5, 19.5);
             right.lineTo(21, 22);
             right.lineTo(20.5, 18.5);
             QPainterPath left = roundRect({2, 2.5, 13, 10}, 3);
             left.moveTo(5.5, 12.5);
             left.lineTo(3, 15);
             left.lineTo(3.5, 11.5);
             // The left bubble passes behind the right one.
             QPainterPath hidden;
             // Growing the right bubble's box by w leaves a gap between the bubbles. At w = 1.6
             // the left one is cut from x = 7.4, while the right outline starts at 9 - 0.8 = 8.2,
             // so 0.8 stays clear.
             hidden.addRect(QRectF(9, 9.5, 13, 10).adjusted(-w, -w, w, w));
             QPainterPath text = line({{12.5, 13.2}, {18.5, 13.2}});
             text.addPath(line({{12.5, 16}, {16.5, 16}}));
             // The right outline is united after the subtraction; joined earlier, it would be cut
             // away with the left one.
             return Shape{text, outline(left, w).subtracted(hidden).united(outline(right, w))};
         }},
        {QStringLiteral("checklist"), [](qreal) {
             QPainterPath s;
             // y is the height of a row's line; its tick dips to y + 1.7 and rises to y - 1.8.
             for (qreal y : {5.5, 12.0, 18.5}) {
                 s.addPath(line({{2.5, y}, {4.2, y + 1.7}, {7.5, y - 1.8}}));
                 s.addPath(line({{10.5, y}, {21.5, y}}));
             }
             return Shape{s, {}};
         }},
        {QStringLiteral("checkmark"), [](qreal) { return Shape{line({{4.5, 12.5}, {9.5, 17.5}, {19.5, 6}}), {}}; }},
        {QStringLiteral("checkmark.seal"), [](qreal) {
             // A rosette: a circle whose radius ripples twelve times around.
             QPainterPath s;
             constexpr int steps = 144;
             for (int i = 0; i <= steps; ++i) {
                 // The angle runs clockwise from the top, as y grows downwards. Twelve steps make
                 // one ripple: i = 0 gives r = 10.2, i = 6 gives 8.4, and i = 12 is back at 10.2.
                 const qreal t = 2 * std::numbers::pi * i / steps;
                 const qreal r = 9.3 + 0.9 * std::cos(12 * t);
                 const QPointF p(12 + r * std::sin(t), 12 - r * std::cos(t));
                 if (i == 0) s.moveTo(p); else s.lineTo(p);
             }
             s.closeSubpath();
             s.addPath(line({{8.3, 12.2}, {10.9, 14.8}, {15.8, 9.3}}));
             return Shape{s, {}};
         }},
        {QStringLiteral("chevron.right"), [](qreal) { return Shape{line({{9, 4.5}, {16.5, 12}, {9, 19.5}}), {}}; }},
        {QStringLiteral("circle"), [](qreal) { return Shape{circle(mid, 9.5), {}}; }},
        {QStringLiteral("circle.fill"), [](qreal) { return Shape{{}, circle(mid, 10)}; }},
        {QStringLiteral("doc.on.doc"), [](qreal w) {
             const QRectF front(4, 7, 11.5, 14.5);
             QPainterPath hidden;
             // The same cut as for the bubbles: the back page loses what lies under the front page
             // and a margin of w around it, then the front outline is added whole.
             hidden.addRect(front.adjusted(-w, -w, w, w));
             return Shape{{}, outline(roundRect({8.5, 2.5, 11.5, 14.5}, 2.2), w)
                                  .subtracted(hidden)
                                  .united(outline(roundRect(front, 2.2), w))};
         }},
        {QStringLiteral("doc.text"), [](qreal) {
             QPainterPath s = line({{14, 2.5}, {6.5, 2.5}, {5, 4}, {5, 20}, {6.5, 21.5}, {17.5, 21.5}, {19, 20}, {19, 7.5}, {14, 2.5}});
             s.addPath(line({{14, 2.5}, {14, 7.5}, {19, 7.5}}));
             s.addPath(line({{8.5, 11.5}, {15.5, 11.5}}));
             s.addPath(line({{8.5, 14.75}, {15.5, 14.75}}));
             s.addPath(line({{8.5, 18}, {12.5, 18}}));
             return Shape{s, {}};
         }},
        {QStringLiteral("exclamationmark.circle"), [](qreal) {
             QPainterPath s = circle(mid, 9.5);
             s.addPath(line({{12, 7}, {12, 13}}));
             return Shape{s, dot({12, 16.4})};
         }},
        {QStringLiteral("exclamationmark.triangle"), [](qreal) {
             QPainterPath s = line({{12, 3}, {22, 20.5}, {2, 20.5}, {12, 3}});
             s.addPath(line({{12, 9}, {12, 14}}));
             return Shape{s, dot({12, 17.2})};
         }},
        {QStringLiteral("folder"), [](qreal) {
             return Shape{line({{2.5, 18.5}, {2.5, 5}, {9, 5}, {11, 7.5}, {21.5, 7.5}, {21.5, 18.5}, {2.5, 18.5}}), {}};
         }},
        {QStringLiteral("gearshape"), [](qreal) {
             // Eight flat teeth around a ring, with the hub left open.
             QPainterPath ring;
             constexpr int teeth = 8;
             for (int i = 0; i < teeth * 4; ++i) {
                 // Points lie 11.25 degrees apart, four to a tooth: i = 0 at radius 7.6, 1 and 2
                 // at 10, 3 at 7.6. The two outer points form the flat top, and the steps between
                 // the radii form slanted flanks.
                 const qreal t = 2 * std::numbers::pi * (i - 0.5) / (teeth * 4);
                 const qreal r = (i % 4 == 1 || i % 4 == 2) ? 10 : 7.6;
                 const QPointF p(12 + r * std::sin(t), 12 - r * std::cos(t));
                 if (i == 0) ring.moveTo(p); else ring.lineTo(p);
             }
             ring.closeSubpath();
             ring.addPath(circle(mid, 3.2));
             return Shape{ring, {}};
         }},
        {QStringLiteral("info.circle"), [](qreal) {
             QPainterPath s = circle(mid, 9.5);
             s.addPath(line({{12, 10.8}, {12, 16.8}}));
             return Shape{s, dot({12, 7.6})};
         }},
        {QStringLiteral("pause.circle"), [](qreal) {
             QPainterPath s = circle(mid, 9.5);
             s.addPath(line({{9.8, 8.5}, {9.8, 15.5}}));
             s.addPath(line({{14.2, 8.5}, {14.2, 15.5}}));
             return Shape{s, {}};
         }},
        {QStringLiteral("plus"), [](qreal) {
             QPainterPath s = line({{12, 4.5}, {12, 19.5}});
             s.addPath(line({{4.5, 12}, {19.5, 12}}));
             return Shape{s, {}};
         }},
        {QStringLiteral("square.and.pencil"), [](qreal) {
             // The frame stays open from (12, 4) round to (20, 12), leaving the upper right corner
             // to the pencil.
             QPainterPath s = line({{12, 4}, {6, 4}, {4, 6}, {4, 18}, {6, 20}, {18, 20}, {20, 18}, {20, 12}});
             s.addPath(line({{10, 14}, {10.7, 11.2}, {18.6, 3.3}, {20.7, 5.4}, {12.8, 13.3}, {10, 14}}));
             return Shape{s, {}};
         }},
        {QStringLiteral("stop.fill"), [](qreal) { return Shape{{}, roundRect({5, 5, 14, 14}, 2.5)}; }},
        {QStringLiteral("xmark"), [](qreal) {
             QPainterPath s = line({{6, 6}, {18, 18}});
             s.addPath(line({{18, 6}, {6, 18}}));
             return Shape{s, {}};
         }},
        {QStringLiteral("xmark.circle.fill"), [](qreal w) {
             // The cross is cut out of the disc, so the background shows through.
             QPainterPath cross = line({{8.5, 8.5}, {15.5, 15.5}});
             cross.addPath(line({{15.5, 8.5}, {8.5, 15.5}}));
             // The cut has the stroke width of the weight, so a heavier weight widens the cross
             // while the disc keeps its radius of 10.
             return Shape{{}, circle(mid, 10).subtracted(outline(cross, w))};
         }},
    };
    return table;
}

// Stroke width in grid units for a weight.
qreal strokeWidth(int weight) {
    // Weights between the steps take the lower one: 500 draws at 1.6 and 650 at 2.0.
    if (weight >= 700) return 2.4;
    if (weight >= 600) return 2.0;
    return 1.6;
}

}  // namespace

const QStringList& symbolNames() {
    static const QStringList names = [] {
        QStringList list;
        for (const auto& [name, builder] : builders()) list << name;
        return list;
    }();
    return names;
}

bool paintSymbol(QPainter& painter, const QString& name, const QRectF& box, const QColor& color, int weight) {
    const auto it = builders().find(name);
    // An empty box, with a zero or negative side, also returns false and draws nothing.
    if (it == builders().end() || box.isEmpty()) return false;
    const qreal w = strokeWidth(weight);
    const Shape shape = it->second(w);

    const qreal side = std::min(box.width(), box.height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The last transform applies first: the grid centre moves to the origin, is scaled, then lands
    // on the box's centre. For a 16.25 box the scale is about 0.677.
    painter.translate(box.center());
    painter.scale(side / 24, side / 24);
    painter.translate(-mid);
    if (!shape.stroke.isEmpty()) {
        // The pen width is in grid units and scales with the painter, so 1.6 becomes about 1.08 in
        // a 16.25 box.
        QPen pen(color, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.strokePath(shape.stroke, pen);
    }
    if (!shape.fill.isEmpty()) painter.fillPath(shape.fill, color);
    painter.restore();
    return true;
}

}  // namespace ovrane::app
