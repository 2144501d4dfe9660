/*
 * Checks the rules behind the orb's drawing as plain values, with no window or QML. A state's text
 * maps to a state, the state gives its drawing values and an optional period, and the motion
 * policy decides from the desktop's conditions whether that period may run. OrbMotion joins these:
 * it turns a state and a time into a phase in degrees, and a sound level into the level the bars
 * use. Most cases are tables, so a new state or condition needs new rows here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "orbs/orb_state.h"

namespace ovrane::app {
namespace {

TEST(OrbState, RawValuesRoundTripExactlyAndInOrder) {
    const char* expected[] = {"idle", "search", "verify", "answer", "wait", "wake", "listen", "speak"};
    // The loop is bounded by allCases, so the expected list must have an entry for each state, in
    // the same order.
    for (size_t i = 0; i < Orb::allCases.size(); ++i) {
        EXPECT_EQ(Orb::raw(Orb::allCases[i]), expected[i]);
        EXPECT_EQ(Orb::fromRaw(expected[i]), Orb::allCases[i]);
    }
    // Matching is exact: other case, surrounding blanks, a trailing newline and the empty text
    // give no state instead of a near match.
    for (const char* bad : {"Idle", "IDLE", "", " idle", "idle ", "thinking", "speak\n"})
        EXPECT_EQ(Orb::fromRaw(bad), std::nullopt) << bad;
}

TEST(OrbState, PerStateValues) {
    struct Row {
        OrbState s;
        double trace;
        std::optional<double> cycle;
        bool orbiters, satellite, wakeDot, bars, waves, dashedRim;
    };
    // The columns follow the order of Row's fields, with 0 and 1 for the flags. An empty cycle
    // means the state has no period, which is what keeps it still.
    const Row rows[] = {
        {OrbState::idle, 0.4, {}, 0, 0, 0, 0, 0, 0},
        {OrbState::search, 0.4, 6.0, 1, 0, 0, 0, 0, 0},
        {OrbState::verify, 1.0, {}, 0, 0, 0, 0, 0, 0},
        {OrbState::answer, 0.7, 2.4, 0, 1, 0, 0, 0, 0},
        {OrbState::wait, 0.4, {}, 0, 0, 0, 0, 0, 1},
        {OrbState::wake, 0.4, {}, 0, 0, 1, 0, 0, 0},
        {OrbState::listen, 0.4, {}, 0, 0, 0, 1, 0, 0},
        {OrbState::speak, 0.4, 2.4, 0, 1, 0, 0, 1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(Orb::raw(r.s));
        const auto v = Orb::values(r.s);
        EXPECT_EQ(v.traceOpacity, r.trace);
        EXPECT_EQ(v.cycleSeconds, r.cycle);
        EXPECT_EQ(v.showsOrbiters, r.orbiters);
        EXPECT_EQ(v.showsSatellite, r.satellite);
        EXPECT_EQ(v.showsWakeDot, r.wakeDot);
        EXPECT_EQ(v.showsLevelBars, r.bars);
        EXPECT_EQ(v.showsSoundWaves, r.waves);
        EXPECT_EQ(v.dashesRim, r.dashedRim);
        // Search alone is turned by 45 degrees, and only while the second argument is false; with
        // true each state starts from 0.
        EXPECT_EQ(Orb::orbitOffset(r.s, false), r.s == OrbState::search ? 45 : 0);
        EXPECT_EQ(Orb::orbitOffset(r.s, true), 0);
    }
}

TEST(OrbMotionPolicy, AllowsMotionTable) {
    struct Row {
        bool reduce, lowPower;
        Thermal thermal;
        bool allows;
    };
    // One blocking condition is enough to forbid motion. Fair still allows it; serious is the
    // first thermal level that does not.
    const Row rows[] = {
        {false, false, Thermal::nominal, true},  {false, false, Thermal::fair, true},
        {false, false, Thermal::serious, false}, {false, false, Thermal::critical, false},
        {true, false, Thermal::nominal, false},  {false, true, Thermal::nominal, false},
        {true, true, Thermal::fair, false},      {false, true, Thermal::critical, false},
        // A thermal value beyond the four known ones allows motion.
        {false, false, static_cast<Thermal>(9), true},
    };
    for (const Row& r : rows)
        EXPECT_EQ(OrbMotionPolicy::allowsMotion(r.reduce, r.lowPower, r.thermal), r.allows)
            << r.reduce << r.lowPower << int(r.thermal);
}

TEST(OrbMotionPolicy, LevelBarHeightsStayFiniteBetween4And13) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        double level;
        std::array<double, 3> heights;
    };
    // The level is held to 0 to 1, and each bar grows from 4 by its own share of 9: 0.65, 1 and
    // 0.45. At 0.5 that gives 4 + 2.925 = 6.925, 4 + 4.5 = 8.5 and 4 + 2.025 = 6.025. Not-a-number
    // counts as 0.
    const Row rows[] = {
        {-1, {4, 4, 4}},          {0, {4, 4, 4}},           {0.5, {6.925, 8.5, 6.025}},
        {1, {9.85, 13, 8.05}},    {7, {9.85, 13, 8.05}},    {inf, {9.85, 13, 8.05}},
        {-inf, {4, 4, 4}},        {nan, {4, 4, 4}},         {-0.0, {4, 4, 4}},
        {std::numeric_limits<double>::denorm_min(), {4, 4, 4}},
    };
    for (const Row& r : rows) {
        const auto h = OrbMotionPolicy::levelBarHeights(r.level);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(h[i], r.heights[i], 1e-12) << r.level << " bar " << i;
            EXPECT_TRUE(std::isfinite(h[i]) && h[i] >= 4 && h[i] <= 13);
        }
        EXPECT_GE(h[1], h[0]);
        EXPECT_GE(h[1], h[2]);
    }
}

TEST(OrbMotion, StillGlyphNeverMovesWhateverItsInputs) {
    for (OrbState s : Orb::allCases)
        for (bool reduce : {false, true})
            for (bool low : {false, true}) {
                // The first field is the glyph's own switch. With it off, the desktop's conditions
                // make no difference.
                const OrbMotion m{false, reduce, low, Thermal::nominal};
                EXPECT_FALSE(m.motion());
                EXPECT_FALSE(m.animating(s));
                EXPECT_EQ(m.phase(s, 3), 0);
                // A still glyph ignores the live level and draws its bars at the fixed half level.
                EXPECT_EQ(m.barLevel(1), 0.5);
            }
}

TEST(OrbMotion, AnimatingOnlyForStatesWithAPeriod) {
    const OrbMotion moving{true, false, false, Thermal::fair};
    for (OrbState s : Orb::allCases) {
        EXPECT_TRUE(moving.motion());
        EXPECT_EQ(moving.animating(s), s == OrbState::search || s == OrbState::answer || s == OrbState::speak)
            << Orb::raw(s);
    }
    // Motion is allowed here, but verify has no period to divide the time by, so its phase stays
    // 0.
    EXPECT_EQ(moving.phase(OrbState::verify, 1.5), 0);
    EXPECT_EQ(moving.barLevel(1), 1);
    // Each entry has exactly one blocking condition, so a check that got lost shows up by itself.
    for (OrbMotion blocked : {OrbMotion{true, true, false, Thermal::nominal},
                              OrbMotion{true, false, true, Thermal::nominal},
                              OrbMotion{true, false, false, Thermal::serious},
                              OrbMotion{true, false, false, Thermal::critical}}) {
        EXPECT_FALSE(blocked.animating(OrbState::search));
        EXPECT_EQ(blocked.phase(OrbState::search, 3), 0);
    }
}

// Phases over time from an injected clock (seconds since the 2001 reference).
TEST(OrbMotion, PhaseFollowsTheClockInStep) {
    const OrbMotion m{true, false, false, Thermal::nominal};
    struct Row {
        OrbState s;
        double t, phase;
    };
    // That is 14,400,000 s: 2,400,000 search cycles or 6,000,000 answer cycles. Adding it must not
    // change a phase, which also tests precision at large clock values.
    const double base = 6.0 * 2.4 * 1e6;  // a multiple of both periods
    // The phase is the part of the current cycle times 360: search at 5.99 s gives 5.99 / 6 * 360
    // = 359.4. At -1.5 s the time wraps to 4.5 s, hence 270.
    const Row rows[] = {
        {OrbState::search, 0, 0},          {OrbState::search, 3, 180},
        {OrbState::search, base + 3, 180}, {OrbState::search, 1.5, 90},
        {OrbState::search, 6, 0},          {OrbState::search, 5.99, 359.4},
        {OrbState::answer, 1.2, 180},      {OrbState::answer, base + 1.2, 180},
        {OrbState::speak, 0.6, 90},        {OrbState::speak, 2.4, 0},
        // Before the reference date the phase still runs forward.
        {OrbState::search, -1.5, 270},
        // A clock that is not a number stands the glyph at its start.
        {OrbState::search, std::numeric_limits<double>::quiet_NaN(), 0},
        {OrbState::search, std::numeric_limits<double>::infinity(), 0},
    };
    for (const Row& r : rows) {
        const double p = m.phase(r.s, r.t);
        EXPECT_NEAR(p, r.phase, 1e-6) << Orb::raw(r.s) << " t=" << r.t;
        // The range is half open: a full turn reads as 0, not 360.
        EXPECT_TRUE(p >= 0 && p < 360);
    }
    // Two glyphs in one state agree at every moment.
    for (double t = 0; t < 20; t += 0.37) EXPECT_EQ(m.phase(OrbState::answer, t), m.phase(OrbState::speak, t));
}

}  // namespace
}  // namespace ovrane::app
