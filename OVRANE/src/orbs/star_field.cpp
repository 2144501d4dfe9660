#include "orbs/star_field.h"

#include <algorithm>
#include <cmath>

namespace ovrane::app {

const std::array<StarField::Star, 7>& StarField::stars() {
    static const std::array<Star, 7> table{{
        {233, 23, 41, 0.8, Palette::accentStrong, 1.0},
        {377, 131, 17, 1.0, Palette::amber, 1.0},
        {233, 77, 133, 0.7, Palette::accent, 1.0},
        {377, 181, 211, 1.3, Palette::amber, 0.75},
        {610, 301, 97, 0.9, Palette::textPrimary, 1.0},
        {610, 451, 331, 1.5, Palette::amber, 0.6},
        {610, 541, 171, 0.8, Palette::amber, 1.0},
    }};
    return table;
}

void StarField::draw(OrbSurface& surface, double width, double height, double opacity, Appearance appearance) {
    // A canvas larger than this many tiles in either direction is not a
    // window; the bound keeps a huge or infinite size from drawing forever.
    constexpr double maxSide = 1 << 16;
    const double w = std::isfinite(width) ? std::clamp(width, 0.0, maxSide) : 0;
    const double h = std::isfinite(height) ? std::clamp(height, 0.0, maxSide) : 0;
    const OrbPlacement identity;
    for (const Star& s : stars()) {
        Rgba c = Palette::srgb(s.color.value(appearance));
        c.alpha *= opacity * s.alpha;
        for (double y = s.y; y < h + s.tile; y += s.tile)
            for (double x = s.x; x < w + s.tile; x += s.tile)
                surface.fill(OrbShape::circle(s.radius, {x, y}), identity, c, 1);
    }
}

}  // namespace ovrane::app
