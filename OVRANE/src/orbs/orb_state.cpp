/*
 * Holds the tables and arithmetic behind an orb's look and movement. OrbMotion::motion joins the
 * caller's flag with the policy; animating and phase build on it and on the period from
 * Orb::values, so a state without a period rests at phase 0 even when motion is allowed.
 */
#include "orbs/orb_state.h"

#include <algorithm>
#include <cmath>

namespace ovrane::app {

namespace {

// Indexed by the enum's value and matched with allCases by position, so the order must stay that
// of OrbState.
constexpr std::array<std::string_view, 8> rawNames{"idle", "search", "verify", "answer",
                                                   "wait", "wake",   "listen", "speak"};

}  // namespace

std::string_view Orb::raw(OrbState s) { return rawNames[static_cast<size_t>(s)]; }

std::optional<OrbState> Orb::fromRaw(std::string_view raw) {
    for (size_t i = 0; i < rawNames.size(); ++i)
        if (rawNames[i] == raw) return allCases[i];
    return std::nullopt;
}

Orb::StateValues Orb::values(OrbState s) {
    StateValues v;
    switch (s) {
    case OrbState::idle: break;
    case OrbState::search: v.cycleSeconds = 6; v.showsOrbiters = true; break;
    case OrbState::verify: v.traceOpacity = 1.0; break;
    case OrbState::answer: v.traceOpacity = 0.7; v.cycleSeconds = 2.4; v.showsSatellite = true; break;
    case OrbState::wait: v.dashesRim = true; break;
    case OrbState::wake: v.showsWakeDot = true; break;
    case OrbState::listen: v.showsLevelBars = true; break;
    case OrbState::speak: v.cycleSeconds = 2.4; v.showsSatellite = true; v.showsSoundWaves = true; break;
    }
    return v;
}

double Orb::orbitOffset(OrbState s, bool animating) {
    return s == OrbState::search && !animating ? 45 : 0;
}

bool OrbMotionPolicy::allowsMotion(bool reduceMotion, bool lowPower, Thermal thermal) {
    return !reduceMotion && !lowPower && thermal != Thermal::serious && thermal != Thermal::critical;
}

std::array<double, 3> OrbMotionPolicy::levelBarHeights(double level) {
    // `level >= 0` is false for NaN, so NaN gives the lowest bars.
    const double x = level >= 0 ? std::min(level, 1.0) * 9 : 0;
    // Level 0.5 gives x = 4.5 and heights 6.925, 8.5 and 6.025; x stops at 9, so the middle bar
    // peaks at 13.
    return {0.65 * x + 4, x + 4, 0.45 * x + 4};
}

bool OrbMotion::motion() const {
    return animated && OrbMotionPolicy::allowsMotion(reduceMotion, lowPower, thermal);
}

bool OrbMotion::animating(OrbState s) const {
    return motion() && Orb::values(s).cycleSeconds.has_value();
}

double OrbMotion::phase(OrbState s, double t) const {
    if (!motion()) return 0;
    const auto period = Orb::values(s).cycleSeconds;
    if (!period || !std::isfinite(t)) return 0;
    // With a period of 6, t = -1.5 leaves -1.5, which becomes 4.5 below and gives 270 degrees.
    double r = std::fmod(t, *period);
    // Dates before the reference give a negative remainder; the phase still
    // runs forward within [0, 360).
    if (r < 0) r += *period;
    const double deg = r / *period * 360;
    // Adding the period to a tiny negative remainder can round to the full period; that 360
    // becomes 0 to keep the range half-open.
    return deg >= 360 ? 0 : deg;
}

}  // namespace ovrane::app
