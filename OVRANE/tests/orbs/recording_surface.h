// A surface that keeps every call instead of painting it, so a drawing can be
// checked shape by shape.
#pragma once

#include <vector>

#include "orbs/orb_pen.h"

namespace ovrane::app::testing {

struct RecordedCall {
    bool stroke = false;
    OrbShape shape;
    OrbPlacement placement;
    OrbShading shading;  // a stroke's colour is held as an Rgba shading
    OrbStrokeStyle style;
    double opacity = 1;

    Rgba color() const { return std::get<Rgba>(shading); }
};

class RecordingSurface : public OrbSurface {
public:
    std::vector<RecordedCall> calls;

    void stroke(const OrbShape& shape, const OrbPlacement& placement, const Rgba& color,
                const OrbStrokeStyle& style, double opacity) override {
        calls.push_back({true, shape, placement, color, style, opacity});
    }
    void fill(const OrbShape& shape, const OrbPlacement& placement, const OrbShading& shading,
              double opacity) override {
        calls.push_back({false, shape, placement, shading, {}, opacity});
    }
};

}  // namespace ovrane::app::testing
