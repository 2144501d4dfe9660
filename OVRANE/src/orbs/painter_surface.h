// The orb surface on a QPainter: design shapes are placed into canvas points
// before stroking, so line widths stay as the pen gives them.
#pragma once

#include <QtGui/QPainterPath>

#include "orbs/orb_pen.h"

class QPainter;

namespace ovrane::app {

// The shape in canvas points.
QPainterPath placedPath(const OrbShape& shape, const OrbPlacement& placement);

class PainterSurface : public OrbSurface {
public:
    explicit PainterSurface(QPainter& painter) : painter_(painter) {}

    void stroke(const OrbShape& shape, const OrbPlacement& placement, const Rgba& color,
                const OrbStrokeStyle& style, double opacity) override;
    void fill(const OrbShape& shape, const OrbPlacement& placement, const OrbShading& shading,
              double opacity) override;

private:
    QPainter& painter_;
};

}  // namespace ovrane::app
