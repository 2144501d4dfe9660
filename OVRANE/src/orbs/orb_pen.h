// The pen every orb drawing draws through: shapes given in design units about
// the drawing's centre (x right, y down, positive rotations clockwise on
// screen) are turned, scaled and moved onto a surface. The surface is an
// interface so that the drawings can be checked shape by shape with a
// recording surface, and painted with QPainter in the items.
#pragma once

#include <variant>
#include <vector>

#include "look/palette.h"

namespace ovrane::app {

struct OrbPoint {
    double x = 0, y = 0;
    friend bool operator==(const OrbPoint&, const OrbPoint&) = default;
};

// One shape in design units: an ellipse (a circle when both semi-axes are
// equal), an open polyline, or a rectangle with rounded corners.
struct OrbShape {
    enum class Kind : uint8_t { ellipse, polyline, roundedRect };
    Kind kind = Kind::ellipse;
    OrbPoint center;            // ellipse
    double rx = 0, ry = 0;      // ellipse semi-axes before rotation
    std::vector<OrbPoint> points;  // polyline
    double left = 0, top = 0, width = 0, height = 0, corner = 0;  // rounded rectangle

    static OrbShape circle(double r, OrbPoint c = {}) { return {Kind::ellipse, c, r, r, {}, 0, 0, 0, 0, 0}; }
    static OrbShape ellipse(double a, double b) { return {Kind::ellipse, {}, a, b, {}, 0, 0, 0, 0, 0}; }
    static OrbShape polyline(std::vector<OrbPoint> p) { return {Kind::polyline, {}, 0, 0, std::move(p), 0, 0, 0, 0, 0}; }
    static OrbShape roundedRect(double l, double t, double w, double h, double r) {
        return {Kind::roundedRect, {}, 0, 0, {}, l, t, w, h, r};
    }
    friend bool operator==(const OrbShape&, const OrbShape&) = default;
};

// A radial gradient in canvas points (it does not turn or scale with a path).
struct OrbRadialGradient {
    struct Stop {
        Rgba color;  // the stop's own opacity already multiplied into alpha
        double location = 0;
        friend bool operator==(const Stop&, const Stop&) = default;
    };
    OrbPoint center;
    double endRadius = 0;
    std::vector<Stop> stops;
    friend bool operator==(const OrbRadialGradient&, const OrbRadialGradient&) = default;
};

using OrbShading = std::variant<Rgba, OrbRadialGradient>;

enum class OrbCap : uint8_t { butt, round };

// Stroke style as the surface applies it: widths and dashes already in canvas
// points. Joins are always round with miter limit 10, dash phase 0.
struct OrbStrokeStyle {
    double width = 1;
    OrbCap cap = OrbCap::butt;
    std::vector<double> dashes{};
    friend bool operator==(const OrbStrokeStyle&, const OrbStrokeStyle&) = default;
};

// Design to canvas: turn by `rotation` degrees about the origin, scale by
// `scale`, then move by `center`.
struct OrbPlacement {
    double rotation = 0;
    double scale = 1;
    OrbPoint center;
    OrbPoint apply(OrbPoint p) const;
    friend bool operator==(const OrbPlacement&, const OrbPlacement&) = default;
};

// Where a pen draws. Each call stands alone: the opacity of one call never
// reaches the next.
class OrbSurface {
public:
    virtual ~OrbSurface() = default;
    virtual void stroke(const OrbShape& shape, const OrbPlacement& placement, const Rgba& color,
                        const OrbStrokeStyle& style, double opacity) = 0;
    virtual void fill(const OrbShape& shape, const OrbPlacement& placement, const OrbShading& shading,
                      double opacity) = 0;
};

struct OrbStrokeOptions {
    OrbCap cap = OrbCap::butt;
    std::vector<double> dashes{};
    double rotation = 0;  // degrees
    double opacity = 1;
};

struct OrbFillOptions {
    double rotation = 0;  // degrees
    double opacity = 1;
};

class OrbPen {
public:
    // `scalesStrokes`: widths and dash lengths are design units (they grow
    // with the drawing); otherwise they are canvas points.
    OrbPen(OrbSurface& surface, double scale, OrbPoint center, bool scalesStrokes)
        : surface_(surface), scale_(scale), center_(center), scalesStrokes_(scalesStrokes) {}

    double scale() const { return scale_; }
    OrbPoint center() const { return center_; }

    void stroke(const OrbShape& shape, const Rgba& color, double width, const OrbStrokeOptions& options = {});
    void fill(const OrbShape& shape, const OrbShading& shading, const OrbFillOptions& options = {});

private:
    OrbSurface& surface_;
    double scale_;
    OrbPoint center_;
    bool scalesStrokes_;
};

}  // namespace ovrane::app
