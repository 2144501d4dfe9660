/*
 * Pairs each call's rotation with the pen's scale and centre and hands the shape on unplaced, so
 * the surface does the mapping.
 */
#include "orbs/orb_pen.h"

#include <cmath>
#include <numbers>

namespace ovrane::app {

// Rotation 90, scale 2 and centre (10, 10) take (1, 0) to (0, 1) and then to (10, 12).
OrbPoint OrbPlacement::apply(OrbPoint p) const {
    const double a = rotation * std::numbers::pi / 180;
    const double c = std::cos(a), s = std::sin(a);
    return {(p.x * c - p.y * s) * scale + center.x, (p.x * s + p.y * c) * scale + center.y};
}

void OrbPen::stroke(const OrbShape& shape, const Rgba& color, double width, const OrbStrokeOptions& options) {
    const double u = scalesStrokes_ ? scale_ : 1;
    OrbStrokeStyle style{width * u, options.cap, options.dashes};
    // At scale 2, dashes {3, 1} become {6, 2}.
    for (double& d : style.dashes) d *= u;
    surface_.stroke(shape, {options.rotation, scale_, center_}, color, style, options.opacity);
}

void OrbPen::fill(const OrbShape& shape, const OrbShading& shading, const OrbFillOptions& options) {
    surface_.fill(shape, {options.rotation, scale_, center_}, shading, options.opacity);
}

}  // namespace ovrane::app
