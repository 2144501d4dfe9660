// The three orb drawings, step by step through an OrbPen: the small glyph
// (72 design units across, strokes in points), the large hero (220 units,
// strokes scale) and the brand mark (24 units, strokes in points). Colours
// resolve for the given appearance. Pure: the items call these on a QPainter
// surface, the tests on a recording one.
#pragma once

#include "orbs/orb_pen.h"
#include "orbs/orb_state.h"

namespace ovrane::app {

// Design sizes: the canvas side that maps to one pen scale unit.
inline constexpr double glyphDesignSide = 72;
inline constexpr double heroDesignSide = 220;
inline constexpr double markDesignSide = 24;
// The glyph's layout side covers 52 units; its canvas (72 units) overflows it
// equally on all sides so the halo and sound waves are not cut.
inline constexpr double glyphLayoutUnits = 52;

// One glyph frame. `phase` is OrbMotion::phase of the frame's moment.
struct GlyphFrame {
    OrbState state = OrbState::idle;
    OrbMotion motion;
    double level = 0.5;
    double phase = 0;
    Appearance appearance = Appearance::light;
};

void drawGlyph(OrbPen& pen, const GlyphFrame& frame);
void drawHero(OrbPen& pen, OrbState state, Appearance appearance);
void drawMark(OrbPen& pen, Appearance appearance);

// The pens each drawing uses on a canvas of w × h points.
OrbPen glyphPen(OrbSurface& surface, double w, double h);
OrbPen heroPen(OrbSurface& surface, double w, double h);
OrbPen markPen(OrbSurface& surface, double w, double h);

// The 17 points of a sound wave: (r·cos a + cx, r·sin a) for a from -deg to
// +deg in equal steps, both ends included.
std::vector<OrbPoint> soundWave(double r, double cx, double deg);

}  // namespace ovrane::app
