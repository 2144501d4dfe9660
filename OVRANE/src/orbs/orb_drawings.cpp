/*
 * Draws the orb from fixed coordinates measured from the centre. A caller first gets the pen that
 * fits its canvas, then passes it to the matching draw function; another drawing's pen would scale
 * it wrongly. Each shape paints over the earlier ones, so the order of the calls is the stacking
 * order, back to front. Nothing is kept between calls except the constant trace tables, built on
 * first use.
 */
#include "orbs/orb_drawings.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ovrane::app {

namespace {

Rgba ink(const ColorToken& t, Appearance a) { return Palette::srgb(t.value(a)); }

Rgba withOpacity(Rgba c, double opacity) {
    c.alpha *= opacity;
    return c;
}

// The shorter side sets the scale, so the drawing fits whole: 144 by 100 points with a side of 72
// give a scale of about 1.39 and the centre (72, 50).
OrbPen penFor(OrbSurface& surface, double w, double h, double side, bool scalesStrokes) {
    return OrbPen(surface, std::min(w, h) / side, {w / 2, h / 2}, scalesStrokes);
}

// The third and fourth traces are the first two turned half way round, (x, y) becoming (-x, -y).
// They start on the core ring of radius 7; drawGlyph repeats their end points for its dots, so
// change both together.
const std::array<std::vector<OrbPoint>, 4>& glyphTraces() {
    static const std::array<std::vector<OrbPoint>, 4> traces{{
        {{0, -7}, {0, -11}, {5, -11}, {5, -15}},
        {{7, 0}, {11, 0}, {11, 4}, {15, 4}},
        {{0, 7}, {0, 11}, {-5, 11}, {-5, 15}},
        {{-7, 0}, {-11, 0}, {-11, -4}, {-15, -4}},
    }};
    return traces;
}

// The traces start about 30 units out, clear of the core disc of 27 that drawHero paints after
// them. Their last points are listed again there for the end dots.
const std::array<std::vector<OrbPoint>, 8>& heroTraces() {
    static const std::array<std::vector<OrbPoint>, 8> traces{{
        {{0, -30}, {0, -46}, {12, -46}, {12, -62}},
        {{21, -21}, {33, -33}, {50, -33}},
        {{30, 0}, {50, 0}, {50, 14}, {63, 14}},
        {{21, 21}, {35, 35}, {35, 52}},
        {{0, 30}, {0, 47}, {-14, 47}, {-14, 61}},
        {{-21, 21}, {-35, 35}, {-52, 35}},
        {{-30, 0}, {-48, 0}, {-48, -16}, {-63, -16}},
        {{-21, -21}, {-33, -33}, {-33, -52}},
    }};
    return traces;
}

}  // namespace

std::vector<OrbPoint> soundWave(double r, double cx, double deg) {
    std::vector<OrbPoint> points;
    points.reserve(17);
    for (int i = 0; i <= 16; ++i) {
        // Steps from -deg to deg in sixteenths. A radius of 8 about x = 20.755 with 38.66 degrees
        // starts near (27, -5), passes (28.755, 0) at i = 8 and ends near (27, 5).
        const double a = (-deg + 2 * deg * i / 16) * std::numbers::pi / 180;
        points.push_back({r * std::cos(a) + cx, r * std::sin(a)});
    }
    return points;
}

OrbPen glyphPen(OrbSurface& surface, double w, double h) { return penFor(surface, w, h, glyphDesignSide, false); }
OrbPen heroPen(OrbSurface& surface, double w, double h) { return penFor(surface, w, h, heroDesignSide, true); }
OrbPen markPen(OrbSurface& surface, double w, double h) { return penFor(surface, w, h, markDesignSide, false); }

void drawGlyph(OrbPen& pen, const GlyphFrame& f) {
    const auto v = Orb::values(f.state);
    const Appearance a = f.appearance;
    const double offset = Orb::orbitOffset(f.state, f.motion.animating(f.state));

    pen.stroke(OrbShape::circle(23), ink(Palette::orbGlow, a), 2);
    pen.fill(OrbShape::circle(19), ink(Palette::orbFill, a));
    pen.stroke(OrbShape::circle(19), ink(Palette::orbTeal, a), 1.5,
               {.dashes = v.dashesRim ? std::vector<double>{4, 3} : std::vector<double>{}});
    if (v.showsLevelBars)
        pen.stroke(OrbShape::circle(7), ink(Palette::orbTeal, a), 1.75);
    else
        pen.stroke(OrbShape::circle(7), ink(Palette::orbTeal, a), 1.25, {.dashes = {3, 2}});
    for (const auto& t : glyphTraces())
        pen.stroke(OrbShape::polyline(t), ink(Palette::orbWarm, a), 1.5,
                   {.cap = OrbCap::round, .opacity = v.traceOpacity});
    for (OrbPoint p : {OrbPoint{5, -15}, OrbPoint{15, 4}, OrbPoint{-5, 15}, OrbPoint{-15, -4}})
        pen.fill(OrbShape::circle(1.6, p), ink(Palette::orbWarm, a), {.opacity = v.traceOpacity});
    // The tilt of -18 is already in the orbiters' coordinates below but not in the ellipse, so
    // only the ellipse subtracts it; both then turn by phase plus offset and the dots stay on the
    // line.
    const double orbitA = v.showsOrbiters ? f.phase + offset - 18 : -18;
    pen.stroke(OrbShape::ellipse(25, 7.5), ink(Palette::orbTealBright, a), 1.25, {.rotation = orbitA});
    if (v.showsOrbiters)
        for (OrbPoint p : {OrbPoint{23.4, -5.2}, OrbPoint{-23.4, 5.2}})
            pen.fill(OrbShape::circle(1.8, p), ink(Palette::orbTealBright, a), {.rotation = f.phase + offset});
    pen.stroke(OrbShape::ellipse(24, 6.5), ink(Palette::orbWarm, a), 1.25, {.rotation = 30});
    if (v.showsSatellite)
        pen.fill(OrbShape::circle(2, {18.2, -10.5}), ink(Palette::orbTealBright, a), {.rotation = f.phase});
    if (v.showsWakeDot) pen.fill(OrbShape::circle(2.4, {0, -19}), ink(Palette::orbTealBright, a));
    if (v.showsLevelBars) {
        const auto h = OrbMotionPolicy::levelBarHeights(f.motion.barLevel(f.level));
        // Bars 2 wide at a step of 3.6 span -4.6 to 4.6, which centres the group.
        const double lefts[3] = {-4.6, -1.0, 2.6};
        for (int i = 0; i < 3; ++i)
            pen.fill(OrbShape::roundedRect(lefts[i], -h[i] / 2, 2, h[i], 1), ink(Palette::orbTealBright, a));
    }
    if (v.showsSoundWaves) {
        pen.stroke(OrbShape::polyline(soundWave(8, 20.755, 38.66)), ink(Palette::orbTealBright, a), 1.5,
                   {.cap = OrbCap::round});
        pen.stroke(OrbShape::polyline(soundWave(13, 21.119, 43.8)), ink(Palette::orbTealBright, a), 1.5,
                   {.cap = OrbCap::round});
    }
}

void drawHero(OrbPen& pen, OrbState state, Appearance a) {
    const double j = state == OrbState::verify ? 1 : 0.55;
    const OrbPoint c = pen.center();
    const Rgba teal = ink(Palette::orbTeal, a);
    // Gradients take canvas units and shapes take design units, so the centre and radius are
    // converted here: at scale 2 the radius is 144, matching circle(72).
    const OrbRadialGradient body{c, 72 * pen.scale(),
                                 {{ink(Palette::orbFillRaised, a), 0}, {ink(Palette::orbShade, a), 1}}};
    if (a == Appearance::dark) {
        // The glow is flat up to 0.6 of 106, about 64 units, which lies under the body of 72, so
        // what extends past the body is all fade.
        const OrbRadialGradient glow{
            c, 106 * pen.scale(),
            {{withOpacity(teal, 0.22), 0}, {withOpacity(teal, 0.22), 0.6}, {withOpacity(teal, 0), 1}}};
        pen.fill(OrbShape::circle(106), glow);
    }
    pen.fill(OrbShape::circle(72), body);
    pen.stroke(OrbShape::circle(72), ink(Palette::orbTealBright, a), 1.8);
    pen.stroke(OrbShape::circle(66), teal, 0.8, {.opacity = 0.3});
    const Rgba warm = ink(Palette::orbWarm, a);
    for (const auto& t : heroTraces())
        pen.stroke(OrbShape::polyline(t), warm, 1.6, {.cap = OrbCap::round, .opacity = j});
    pen.stroke(OrbShape::roundedRect(28, -58, 12, 7, 1), warm, 1.6, {.opacity = j});
    pen.stroke(OrbShape::roundedRect(-46, 38, 9, 12, 1), warm, 1.6, {.opacity = j});
    for (OrbPoint p : {OrbPoint{12, -62}, OrbPoint{50, -33}, OrbPoint{63, 14}, OrbPoint{35, 52},
                       OrbPoint{-14, 61}, OrbPoint{-52, 35}, OrbPoint{-63, -16}, OrbPoint{-33, -52}})
        pen.fill(OrbShape::circle(2.2, p), warm, {.opacity = j});
    pen.fill(OrbShape::circle(27), body);
    pen.stroke(OrbShape::circle(27), teal, 2.2, {.dashes = {60, 12, 30, 18}});
    pen.stroke(OrbShape::circle(19), teal, 1, {.opacity = 0.45});
    pen.stroke(OrbShape::ellipse(100, 24), teal, 1.5, {.rotation = 18});
    // The dot marks the right tip of the ring above: 100 units at 18 degrees is about (95, 31), so
    // it has to move if that ring does.
    pen.fill(OrbShape::circle(3, {96, 31}), ink(Palette::orbTealBright, a));
    pen.stroke(OrbShape::ellipse(96, 20), warm, 1.3, {.rotation = -34});
    pen.stroke(OrbShape::ellipse(88, 30), teal, 1, {.rotation = 72, .opacity = 0.5});
}

void drawMark(OrbPen& pen, Appearance a) {
    // The trailing underscore is needed: a variable named ink would hide the function in its own
    // initialiser.
    const Rgba ink_ = ink(Palette::orbInk, a), amber = ink(Palette::orbAmber, a);
    pen.stroke(OrbShape::circle(8.5), ink_, 1.6);
    pen.stroke(OrbShape::polyline({{0, -3}, {0, -6}, {3, -6}}), amber, 1.6, {.cap = OrbCap::round});
    pen.stroke(OrbShape::polyline({{0, 3}, {0, 6}, {-3, 6}}), amber, 1.6, {.cap = OrbCap::round});
    pen.stroke(OrbShape::circle(2.6), ink_, 1.4);
    pen.stroke(OrbShape::ellipse(11.5, 3.4), ink_, 1.4, {.rotation = -18});
}

}  // namespace ovrane::app
