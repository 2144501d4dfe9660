/*
 * Checks the orb drawings without rendering a pixel. The helpers draw a glyph or a hero through a
 * pen onto a recording surface and return the recorded calls; the pen and mark tests do the same
 * in place. The tests then compare shapes, strokes, opacities and placements by position in that
 * list, so the order of drawing is part of what is checked: adding, dropping or moving a call
 * shifts the indexes used here. Shapes are compared in design units around a centre at the origin,
 * with y growing downward, while the placement carries scale and rotation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "orbs/orb_drawings.h"
#include "recording_surface.h"

namespace ovrane::app {
namespace {

using testing::RecordedCall;
using testing::RecordingSurface;

Rgba tok(const ColorToken& t, Appearance a) { return Palette::srgb(t.value(a)); }

// Draws one glyph frame of layout side `size` onto a canvas side*72/52.
std::vector<RecordedCall> glyph(OrbState s, bool animated, double phase = 0, double level = 0.5,
                                double size = 24, Appearance a = Appearance::dark) {
    // The caller gives the layout side and the canvas is larger by 72/52, so one design unit comes
    // to size / 52 points: at size 24 the canvas is about 33.2 points and the scale about 0.46.
    RecordingSurface surface;
    const double side = size * glyphDesignSide / glyphLayoutUnits;
    OrbPen pen = glyphPen(surface, side, side);
    drawGlyph(pen, {s, OrbMotion{animated, false, false, Thermal::nominal}, level, phase, a});
    return surface.calls;
}

// The point (1, 0) turns to (0, 1), doubles to (0, 2) and then moves to (10, 22). Moving before
// scaling would give (20, 44) instead. The tolerance absorbs the rounding of the quarter turn's
// cosine, which is not exactly zero.
TEST(OrbPen, PlacementTurnsClockwiseThenScalesThenMoves) {
    const OrbPlacement p{90, 2, {10, 20}};
    const OrbPoint q = p.apply({1, 0});
    EXPECT_NEAR(q.x, 10, 1e-12);
    EXPECT_NEAR(q.y, 22, 1e-12);  // y grows downward: a quarter turn clockwise
}

// The flag touches only the width and the dashes: at scale 2.5 a width of 2 becomes 5 and dashes
// 4, 3 become 10, 7.5. The placement carries the scale either way, so the shape itself grows in
// both cases.
TEST(OrbPen, StrokeWidthsAndDashesScaleOnlyWhenAsked) {
    for (bool scales : {false, true}) {
        RecordingSurface s;
        OrbPen pen(s, 2.5, {5, 5}, scales);
        pen.stroke(OrbShape::circle(3), Rgba{}, 2, {.dashes = {4, 3}, .rotation = 10, .opacity = 0.3});
        const double u = scales ? 2.5 : 1;
        ASSERT_EQ(s.calls.size(), 1u);
        EXPECT_EQ(s.calls[0].style.width, 2 * u);
        EXPECT_EQ(s.calls[0].style.dashes, (std::vector<double>{4 * u, 3 * u}));
        EXPECT_EQ(s.calls[0].placement, (OrbPlacement{10, 2.5, {5, 5}}));
        EXPECT_EQ(s.calls[0].opacity, 0.3);
    }
}

TEST(OrbGlyph, PathCountsPerState) {
    // 14 paths in every state plus the state's own marks, never more than 17.
    const std::pair<OrbState, size_t> rows[] = {
        {OrbState::idle, 14},   {OrbState::search, 16}, {OrbState::verify, 14}, {OrbState::answer, 15},
        {OrbState::wait, 14},   {OrbState::wake, 15},   {OrbState::listen, 17}, {OrbState::speak, 17},
    };
    // The state's own marks account for the difference: two dots for search, one for answer and
    // wake, three bars for listen, and a dot and two waves for speak.
    for (auto [s, n] : rows) EXPECT_EQ(glyph(s, true).size(), n) << Orb::raw(s);
}

TEST(OrbGlyph, RimCoreAndTracesPerState) {
    struct Row {
        OrbState s;
        std::vector<double> rimDashes;
        double coreWidth;
        std::vector<double> coreDashes;
        double traceOpacity;
    };
    // An empty dash list means a solid line. Only wait breaks its rim, and only listen has a
    // solid, thicker core outline.
    const std::vector<double> none;
    const Row rows[] = {
        {OrbState::idle, none, 1.25, {3, 2}, 0.4},   {OrbState::search, none, 1.25, {3, 2}, 0.4},
        {OrbState::verify, none, 1.25, {3, 2}, 1.0}, {OrbState::answer, none, 1.25, {3, 2}, 0.7},
        {OrbState::wait, {4, 3}, 1.25, {3, 2}, 0.4}, {OrbState::wake, none, 1.25, {3, 2}, 0.4},
        {OrbState::listen, none, 1.75, none, 0.4},   {OrbState::speak, none, 1.25, {3, 2}, 0.4},
    };
    for (const Row& r : rows) {
        for (double size : {20.0, 24.0, 96.0}) {
            SCOPED_TRACE(std::string(Orb::raw(r.s)) + " at " + std::to_string(size));
            // Fixed order of the first calls: halo ring, body fill, rim, core, then four traces
            // and their four pads.
            const auto c = glyph(r.s, false, 0, 0.5, size);
            // Strokes are in points whatever the size; one unit is size / 52 points.
            EXPECT_NEAR(c[0].placement.scale, size / 52, 1e-12);
            EXPECT_EQ(c[0].shape, OrbShape::circle(23));
            EXPECT_EQ(c[0].style.width, 2);
            EXPECT_EQ(c[2].shape, OrbShape::circle(19));
            EXPECT_EQ(c[2].style, (OrbStrokeStyle{1.5, OrbCap::butt, r.rimDashes}));
            EXPECT_EQ(c[3].shape, OrbShape::circle(7));
            EXPECT_EQ(c[3].style, (OrbStrokeStyle{r.coreWidth, OrbCap::butt, r.coreDashes}));
            // Traces and pads share one opacity, so a state that brightens the circuit has to
            // change both groups together.
            for (int i = 4; i < 8; ++i) {
                EXPECT_TRUE(c[i].stroke);
                EXPECT_EQ(c[i].style, (OrbStrokeStyle{1.5, OrbCap::round, {}}));
                EXPECT_EQ(c[i].opacity, r.traceOpacity);
            }
            for (int i = 8; i < 12; ++i) {
                EXPECT_FALSE(c[i].stroke);
                EXPECT_EQ(c[i].shape.rx, 1.6);
                EXPECT_EQ(c[i].opacity, r.traceOpacity);
            }
            // Each trace ends on its pad.
            for (int i = 0; i < 4; ++i) EXPECT_EQ(c[4 + i].shape.points.back(), c[8 + i].shape.center);
        }
    }
}

TEST(OrbGlyph, SearchOrbitAndDotsTurnTogether) {
    struct Row {
        bool animated;
        double phase, orbit, dots;
    };
    // Still: orbit at 27 and dots at 45; moving: from -18 at phase 0, carried by the phase.
    const Row rows[] = {{false, 0, 27, 45}, {true, 0, -18, 0}, {true, 90, 72, 90}, {true, 359, 341, 359}};
    // The orbit stays 18 degrees behind the dots in every row, still (27 and 45) as well as moving
    // (341 and 359). That offset keeps the dots on the line. The second ellipse holds its 30
    // degrees throughout.
    for (const Row& r : rows) {
        const auto c = glyph(OrbState::search, r.animated, r.phase);
        EXPECT_EQ(c[12].shape, OrbShape::ellipse(25, 7.5));
        EXPECT_EQ(c[12].placement.rotation, r.orbit);
        EXPECT_EQ(c[13].placement.rotation, r.dots);
        EXPECT_EQ(c[14].placement.rotation, r.dots);
        EXPECT_EQ(c[15].shape, OrbShape::ellipse(24, 6.5));
        EXPECT_EQ(c[15].placement.rotation, 30);
    }
    // Turned back by the orbit's -18 degrees, each dot lies on the orbit.
    for (OrbPoint d : {OrbPoint{23.4, -5.2}, OrbPoint{-23.4, 5.2}}) {
        // For the first dot the turn gives about (23.86, 2.29), and the ellipse equation then sums
        // to about 1.004, within the 0.03 allowed.
        const OrbPoint q = OrbPlacement{18, 1, {}}.apply(d);
        EXPECT_NEAR(q.x * q.x / (25 * 25) + q.y * q.y / (7.5 * 7.5), 1, 0.03);
    }
    // Without orbiters the orbit never turns, whatever the phase.
    EXPECT_EQ(glyph(OrbState::answer, true, 123)[12].placement.rotation, -18);
}

TEST(OrbGlyph, StateMarks) {
    const auto answer = glyph(OrbState::answer, true, 200);
    EXPECT_EQ(answer[14].shape, OrbShape::circle(2, {18.2, -10.5}));
    EXPECT_EQ(answer[14].placement.rotation, 200);
    EXPECT_NEAR(std::hypot(18.2, -10.5), 21, 0.02);  // between rim and halo

    // The dot's centre is 19 units straight up, which puts it on the rim's radius, at the top.
    const auto wake = glyph(OrbState::wake, false);
    EXPECT_EQ(wake[14].shape, OrbShape::circle(2.4, {0, -19}));

    const auto speak = glyph(OrbState::speak, true, 45);
    ASSERT_EQ(speak.size(), 17u);
    struct Wave {
        double endX, endY;
    };
    // Ends of the two waves, inner one first. Each runs from above the axis to the same distance
    // below it.
    const Wave waves[] = {{27.0, 5.0}, {30.5, 9.0}};
    for (int w = 0; w < 2; ++w) {
        const auto& c = speak[15 + w];
        EXPECT_EQ(c.style, (OrbStrokeStyle{1.5, OrbCap::round, {}}));
        // Stops the test before an index could run past the end. With 17 points, number 8 is the
        // exact middle, where the wave crosses the axis.
        ASSERT_EQ(c.shape.points.size(), 17u);
        EXPECT_NEAR(c.shape.points.front().x, waves[w].endX, 0.05);
        EXPECT_NEAR(c.shape.points.front().y, -waves[w].endY, 0.05);
        EXPECT_NEAR(c.shape.points.back().y, waves[w].endY, 0.05);
        EXPECT_NEAR(c.shape.points[8].y, 0, 1e-12);
        // The bound leaves 1.8 units to the edge. Half of the 1.5 point stroke takes about 1.63
        // units at size 24, so the line's thickness fits too.
        for (OrbPoint p : c.shape.points) EXPECT_LT(std::hypot(p.x, p.y), 34.2);  // inside the canvas half-side of 36
    }
}

TEST(OrbGlyph, LevelBars) {
    struct Row {
        bool animated;
        double level;
        std::array<double, 3> h;
    };
    // The heights fit 4 + 9 * weight * level with weights 0.65, 1 and 0.45: at level 1 the first
    // bar is 4 + 5.85 = 9.85. A still glyph ignores the level and stands as if it were 0.5, and a
    // level that is not a number falls to the minimum height of 4.
    const Row rows[] = {{true, 1, {9.85, 13, 8.05}},
                        {false, 1, {6.925, 8.5, 6.025}},
                        {false, 0, {6.925, 8.5, 6.025}},
                        {true, std::numeric_limits<double>::quiet_NaN(), {4, 4, 4}}};
    for (const Row& r : rows) {
        const auto c = glyph(OrbState::listen, r.animated, 0, r.level);
        // Bars 2 wide with gaps of 1.6 are centred on the origin. The tallest, 13, reaches 6.5 up
        // and down, inside the core's radius of 7.
        const double lefts[] = {-4.6, -1.0, 2.6};
        for (int i = 0; i < 3; ++i) {
            const OrbShape& b = c[14 + i].shape;
            EXPECT_EQ(b.kind, OrbShape::Kind::roundedRect);
            EXPECT_EQ(b.left, lefts[i]);
            EXPECT_EQ(b.width, 2);
            EXPECT_EQ(b.corner, 1);
            EXPECT_NEAR(b.height, r.h[i], 1e-12);
            EXPECT_NEAR(b.top, -r.h[i] / 2, 1e-12);
        }
    }
}

// The light halo is still drawn, only with zero alpha, so the glyph's indexes are the same in both
// appearances. The hero differs: it leaves its glow out.
TEST(OrbGlyph, HaloIsTransparentInTheLightAppearance) {
    EXPECT_EQ(glyph(OrbState::idle, false, 0, 0.5, 24, Appearance::light)[0].color().alpha, 0);
    EXPECT_GT(glyph(OrbState::idle, false, 0, 0.5, 24, Appearance::dark)[0].color().alpha, 0);
    EXPECT_EQ(glyph(OrbState::idle, false, 0, 0.5, 24, Appearance::dark)[1].shading,
              OrbShading(tok(Palette::orbFill, Appearance::dark)));
}

std::vector<RecordedCall> hero(OrbState s, double size, Appearance a) {
    RecordingSurface surface;
    OrbPen pen = heroPen(surface, size, size);
    drawHero(pen, s, a);
    return surface.calls;
}

TEST(OrbHero, PathsGlowAndScaledWidths) {
    // Light has no glow call, so every later index is one lower than in dark: the core's fill is
    // call 22 in dark and 21 in light.
    EXPECT_EQ(hero(OrbState::idle, 220, Appearance::light).size(), 28u);
    const auto dark = hero(OrbState::idle, 220, Appearance::dark);
    ASSERT_EQ(dark.size(), 29u);
    // Gradients are given in canvas points, not design units: at size 220 the scale is 1 and the
    // centre is half the side.
    const auto& glow = std::get<OrbRadialGradient>(dark[0].shading);
    const Rgba teal = tok(Palette::orbTeal, Appearance::dark);
    EXPECT_EQ(glow.center, (OrbPoint{110, 110}));
    EXPECT_EQ(glow.endRadius, 106);
    ASSERT_EQ(glow.stops.size(), 3u);
    EXPECT_NEAR(glow.stops[1].color.alpha, teal.alpha * 0.22, 1e-12);
    EXPECT_EQ(glow.stops[1].location, 0.6);
    EXPECT_EQ(glow.stops[2].color.alpha, 0);
    // The core is filled with the body's own gradient.
    EXPECT_EQ(dark[1].shading, dark[22].shading);
    EXPECT_EQ(std::get<OrbRadialGradient>(dark[1].shading).endRadius, 72);

    struct Row {
        double size, rim;
        std::vector<double> coreDashes;
    };
    // Unlike the glyph, the hero scales its strokes with the canvas. At 88 the factor is 0.4, so
    // the rim goes from 1.8 to 0.72 and a dash of 60 to 24.
    const Row rows[] = {{220, 1.8, {60, 12, 30, 18}}, {110, 0.9, {30, 6, 15, 9}}, {88, 0.72, {24, 4.8, 12, 7.2}}};
    for (const Row& r : rows) {
        const auto c = hero(OrbState::idle, r.size, Appearance::light);
        EXPECT_NEAR(c[1].style.width, r.rim, 1e-12) << r.size;
        ASSERT_EQ(c[22].style.dashes.size(), 4u);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(c[22].style.dashes[i], r.coreDashes[i], 1e-12);
        EXPECT_NEAR(std::get<OrbRadialGradient>(c[0].shading).endRadius, 72 * r.size / 220, 1e-12);
    }
}

TEST(OrbHero, CircuitBrightOnlyWhenVerifying) {
    for (OrbState s : Orb::allCases) {
        const auto c = hero(s, 160, Appearance::light);
        // Only the circuit dims to 0.55; the rim, the core and the calls checked after it stay at
        // full opacity in every state.
        const double j = s == OrbState::verify ? 1 : 0.55;
        // Steps 5 to 7: eight traces, two chips, eight pads.
        for (int i = 3; i < 21; ++i) EXPECT_EQ(c[i].opacity, j) << Orb::raw(s) << " call " << i;
        for (int i : {1, 21, 24, 25, 26}) EXPECT_EQ(c[i].opacity, 1) << i;
        EXPECT_EQ(c[3].style.cap, OrbCap::round);
        EXPECT_EQ(c[11].shape, OrbShape::roundedRect(28, -58, 12, 7, 1));
        EXPECT_EQ(c[12].shape, OrbShape::roundedRect(-46, 38, 9, 12, 1));
        // Trace i is call 3 + i and its pad is call 13 + i, with the two chips in between, so both
        // groups must keep the same order.
        for (int i = 0; i < 8; ++i) EXPECT_EQ(c[3 + i].shape.points.back(), c[13 + i].shape.center);
    }
}

TEST(OrbMark, WidthsStayInPointsAtEverySize) {
    for (double size : {16.0, 24.0, 64.0}) {
        RecordingSurface s;
        OrbPen pen = markPen(s, size, size);
        drawMark(pen, Appearance::light);
        ASSERT_EQ(s.calls.size(), 5u);
        // The mark is designed on a side of 24, and only its shapes scale: at 16 the factor is
        // 2/3, yet the first line is still 1.6 points wide.
        const double widths[] = {1.6, 1.6, 1.6, 1.4, 1.4};
        const OrbCap caps[] = {OrbCap::butt, OrbCap::round, OrbCap::round, OrbCap::butt, OrbCap::butt};
        for (int i = 0; i < 5; ++i) {
            EXPECT_TRUE(s.calls[i].stroke);
            EXPECT_EQ(s.calls[i].style.width, widths[i]);
            EXPECT_EQ(s.calls[i].style.cap, caps[i]);
            EXPECT_NEAR(s.calls[i].placement.scale, size / 24, 1e-12);
        }
        EXPECT_EQ(s.calls[1].color(), tok(Palette::orbAmber, Appearance::light));
        EXPECT_EQ(s.calls[4].shape, OrbShape::ellipse(11.5, 3.4));
        EXPECT_EQ(s.calls[4].placement.rotation, -18);
    }
}

}  // namespace
}  // namespace ovrane::app
