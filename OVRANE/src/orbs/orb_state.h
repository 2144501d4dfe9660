// What an orb shows and whether it may move: the eight orb states with the
// drawing values each one sets, the motion policy (accessibility, power and
// thermal condition) and the glyph's motion rules (moving, clock running,
// phase at a moment). Pure values and functions; nothing here draws or reads
// the desktop.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ovrane::app {

enum class OrbState : uint8_t { idle, search, verify, answer, wait, wake, listen, speak };

namespace Orb {

// Every state in declaration order.
inline constexpr std::array<OrbState, 8> allCases{OrbState::idle,   OrbState::search, OrbState::verify,
                                                  OrbState::answer, OrbState::wait,   OrbState::wake,
                                                  OrbState::listen, OrbState::speak};

std::string_view raw(OrbState s);
// The state whose raw text equals `raw` exactly (case-sensitive), or none.
std::optional<OrbState> fromRaw(std::string_view raw);

// The per-state drawing values.
struct StateValues {
    double traceOpacity = 0.4;                // circuit traces and their pads
    std::optional<double> cycleSeconds;       // one phase turn; none: never moves
    bool showsOrbiters = false;               // two dots on the turning orbit
    bool showsSatellite = false;              // one dot circling the body
    bool showsWakeDot = false;                // a dot at the top of the rim
    bool showsLevelBars = false;              // three bars and a solid, thicker core ring
    bool showsSoundWaves = false;             // two arcs to the right
    bool dashesRim = false;                   // a dashed rim
};

StateValues values(OrbState s);

// Degrees: a still searching orb is turned so its orbit is seen at an angle.
double orbitOffset(OrbState s, bool animating);

}  // namespace Orb

// The platform's thermal condition. Values beyond these (a later platform may
// add some) count as allowing motion.
enum class Thermal : uint8_t { nominal, fair, serious, critical };

namespace OrbMotionPolicy {

bool allowsMotion(bool reduceMotion, bool lowPower, Thermal thermal);
// Left, middle and right bar heights in design units, always finite and in
// [4, 13]; NaN, negative and infinite levels are accepted.
std::array<double, 3> levelBarHeights(double level);

}  // namespace OrbMotionPolicy

// The four inputs that decide whether a glyph moves, and the rules the glyph
// evaluates from them.
struct OrbMotion {
    bool animated = false;     // the caller allows motion
    bool reduceMotion = false; // the desktop asks applications to reduce motion
    bool lowPower = false;
    Thermal thermal = Thermal::nominal;

    // `animated` and the policy; the other inputs are not consulted when
    // `animated` is false.
    bool motion() const;
    // Moving and in a state with a period: the frame clock runs.
    bool animating(OrbState s) const;
    // Degrees in [0, 360) for `secondsSinceReference`, seconds since
    // 2001-01-01 00:00:00 UTC, so every glyph in one state turns in step.
    double phase(OrbState s, double secondsSinceReference) const;
    // The level the bars show: the glyph's own while moving, else 0.5.
    double barLevel(double level) const { return motion() ? level : 0.5; }
};

// Seconds between the Unix epoch and the phase clock's reference date.
inline constexpr int64_t orbReferenceEpochOffset = 978307200;

}  // namespace ovrane::app
