// The user's colour theme: follow the desktop's light or dark mode, or force
// one of them. Stored as its raw text in the setting "ovraneTheme"; anything
// else stored there reads as the default, `system`.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "look/palette.h"

namespace ovrane::app {

class OvraneTheme {
public:
    enum Case : uint8_t { system, night, dawn };
    // The order of every list of themes.
    static constexpr std::array<Case, 3> allCases{system, night, dawn};

    constexpr OvraneTheme(Case c) : case_(c) {}
    constexpr operator Case() const { return case_; }

    static std::optional<OvraneTheme> fromRaw(std::string_view raw);
    // The stored setting's theme: unknown or empty texts give `system`.
    static OvraneTheme fromSetting(std::string_view stored);
    std::string_view raw() const;
    std::string_view title() const;
    std::string_view note() const;

    // The appearance the theme forces, or none when the desktop's mode applies.
    std::optional<Appearance> forcedAppearance() const;
    // The appearance in force: the forced one, else the desktop's, else light.
    Appearance appearance(std::optional<Appearance> desktop) const;

private:
    Case case_;
};

}  // namespace ovrane::app
