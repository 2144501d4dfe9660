/*
 * Paints orb shapes with a QPainter. Each call builds its path in canvas points through
 * placedPath, converts the colours, and keeps its opacity, pen and brush changes between save and
 * restore, so the caller gets the painter back as it was.
 */
#include "orbs/painter_surface.h"

#include <QtGui/QPainter>
#include <QtGui/QRadialGradient>

#include <algorithm>
#include <cmath>

#include "look/palette_object.h"

namespace ovrane::app {

namespace {

// Token colours are whole bytes; opacities already multiplied into alpha stay exact.
QColor toColor(const Rgba& c) {
    // Clamping comes before packing so that a channel above 1 cannot spill into its neighbour's
    // bits: 0.5 becomes 128 and 1.2 becomes 255.
    const auto byte = [](double f) { return uint32_t(std::lround(std::clamp(f, 0.0, 1.0) * 255)); };
    QColor q = toQColor(0xFF000000u | byte(c.red) << 16 | byte(c.green) << 8 | byte(c.blue));
    q.setAlphaF(float(std::clamp(c.alpha, 0.0, 1.0)));
    return q;
}

}  // namespace

QPainterPath placedPath(const OrbShape& shape, const OrbPlacement& placement) {
    QPainterPath path;
    switch (shape.kind) {
    case OrbShape::Kind::ellipse:
        path.addEllipse(QPointF(shape.center.x, shape.center.y), shape.rx, shape.ry);
        break;
    case OrbShape::Kind::polyline:
        for (size_t i = 0; i < shape.points.size(); ++i) {
            const QPointF p(shape.points[i].x, shape.points[i].y);
            // The subpath is left open, so a stroke has two capped ends. No points gives an empty
            // path.
            if (i == 0) path.moveTo(p); else path.lineTo(p);
        }
        break;
    case OrbShape::Kind::roundedRect:
        path.addRoundedRect(QRectF(shape.left, shape.top, shape.width, shape.height), shape.corner, shape.corner);
        break;
    }
    // Applied right to left: turn, then scale, then move.
    QTransform t;
    t.translate(placement.center.x, placement.center.y);
    t.scale(placement.scale, placement.scale);
    t.rotate(placement.rotation);
    return t.map(path);
}

void PainterSurface::stroke(const OrbShape& shape, const OrbPlacement& placement, const Rgba& color,
                            const OrbStrokeStyle& style, double opacity) {
    // Written as a negation so that NaN is turned away too. A zero width would make Qt draw a
    // one-pixel cosmetic line and would divide the dashes by zero.
    if (!(style.width > 0)) return;
    painter_.save();
    // This replaces the painter's current opacity and does not multiply with it.
    painter_.setOpacity(opacity);
    QPen pen(toColor(color), style.width, Qt::SolidLine, style.cap == OrbCap::round ? Qt::RoundCap : Qt::FlatCap,
             Qt::RoundJoin);
    pen.setMiterLimit(10);
    if (!style.dashes.empty()) {
        // QPen measures dashes in line widths.
        QList<qreal> pattern;
        for (double d : style.dashes) pattern.append(d / style.width);
        // Qt expects dash and gap pairs, so an odd list is doubled: {4} at width 2 is {2} in line
        // widths and ends as {2, 2}.
        if (pattern.size() % 2) pattern += pattern;
        pen.setDashPattern(pattern);
        pen.setDashOffset(0);
    }
    painter_.setPen(pen);
    painter_.setBrush(Qt::NoBrush);
    painter_.drawPath(placedPath(shape, placement));
    painter_.restore();
}

void PainterSurface::fill(const OrbShape& shape, const OrbPlacement& placement, const OrbShading& shading,
                          double opacity) {
    painter_.save();
    painter_.setOpacity(opacity);
    QPainterPath path = placedPath(shape, placement);
    // The path's default is odd-even, which would leave holes where a shape overlaps itself.
    path.setFillRule(Qt::WindingFill);
    if (const auto* c = std::get_if<Rgba>(&shading)) {
        painter_.fillPath(path, toColor(*c));
    } else {
        const auto& g = std::get<OrbRadialGradient>(shading);
        QRadialGradient q(QPointF(g.center.x, g.center.y), g.endRadius);
        // A stop's own alpha still multiplies with the opacity set on the painter above.
        for (const auto& stop : g.stops) q.setColorAt(stop.location, toColor(stop.color));
        painter_.fillPath(path, q);
    }
    painter_.restore();
}

}  // namespace ovrane::app
