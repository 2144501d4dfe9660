// The still star field behind the first-run brand page: seven seed stars,
// each repeated on its own square grid (233, 377 or 610 points) from its
// first copy to just past the right and bottom edges. Not random and never
// moving: widening the canvas only adds copies on the right.
#pragma once

#include <array>

#include "orbs/orb_pen.h"

namespace ovrane::app {

namespace StarField {

struct Star {
    double tile = 0;  // edge of its square repeat grid, points
    double x = 0, y = 0;  // centre of the first copy from the top-left corner
    double radius = 0;
    ColorToken color;
    double alpha = 1;  // the star's own opacity
};

// The seven seed stars in drawing order.
const std::array<Star, 7>& stars();

// Fills one circle per copy, in canvas points, each in its star's colour at
// `opacity` × alpha. Sizes that are not finite numbers draw only the first
// copies, so a broken layout cannot ask for endless circles.
void draw(OrbSurface& surface, double width, double height, double opacity, Appearance appearance);

}  // namespace StarField

}  // namespace ovrane::app
