// The colour tokens every view of the conversation, inspector, orb, first-run
// and download areas takes its colours from. Each token holds a light and a
// dark 0xAARRGGBB value; the appearance in force picks one at drawing time, so
// no view switches between the two itself. Tokens that share values (the
// aliases) stay separate names: changing one must never change another.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace ovrane::app {

// The two appearances a colour resolves for.
enum class Appearance : uint8_t { light, dark };

// One colour as sRGB fractions in [0, 1], alpha kept exactly from its byte.
struct Rgba {
    double red = 0, green = 0, blue = 0, alpha = 0;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct ColorToken {
    std::string_view name;  // the token's name in views ("accent", "orbGlow")
    uint32_t light = 0;     // 0xAARRGGBB
    uint32_t dark = 0;

    constexpr uint32_t value(Appearance a) const { return a == Appearance::dark ? dark : light; }
    // The value for an appearance that may match neither: anything that is not
    // dark resolves to the light value.
    constexpr uint32_t value(std::optional<Appearance> a) const {
        return a == Appearance::dark ? dark : light;
    }
};

namespace Palette {

// A 0xAARRGGBB value as sRGB fractions: each byte divided by 255.
constexpr Rgba srgb(uint32_t v) {
    return {((v >> 16) & 0xFFu) / 255.0, ((v >> 8) & 0xFFu) / 255.0, (v & 0xFFu) / 255.0, (v >> 24) / 255.0};
}

inline constexpr ColorToken canvas{"canvas", 0xFFF4F7F6, 0xFF070B0D};
inline constexpr ColorToken panel{"panel", 0xFFEAF0EF, 0xFF0B1214};
inline constexpr ColorToken surface{"surface", 0xFFFFFFFF, 0xFF17262B};
inline constexpr ColorToken surfaceAlt{"surfaceAlt", 0xFFF7FAF9, 0xFF1D2F35};
inline constexpr ColorToken bubble{"bubble", 0xFFE4ECEA, 0xFF1D2F35};
inline constexpr ColorToken well{"well", 0xFFF2F6F5, 0xFF0C1316};
inline constexpr ColorToken border{"border", 0xFFD9E3E1, 0xFF2A3D43};
inline constexpr ColorToken textTertiary{"textTertiary", 0xFF708581, 0xFF5F8287};
inline constexpr ColorToken textPrimary{"textPrimary", 0xFF0B1615, 0xFFE6F2F1};
inline constexpr ColorToken textSecondary{"textSecondary", 0xFF4E6462, 0xFF9AB2B0};
inline constexpr ColorToken gutter{"gutter", 0xFF4E6462, 0xFF7F9896};
inline constexpr ColorToken accent{"accent", 0xFF0A716D, 0xFF6EE7E0};
inline constexpr ColorToken accentStrong{"accentStrong", 0xFF075955, 0xFFA5F3EE};
inline constexpr ColorToken accentSoft{"accentSoft", 0xFFE1F4F2, 0xFF0F2E30};
inline constexpr ColorToken onAccent{"onAccent", 0xFFFFFFFF, 0xFF04211F};
inline constexpr ColorToken amber{"amber", 0xFF8A5D0B, 0xFFE7C07A};
inline constexpr ColorToken amberSoft{"amberSoft", 0xFFF7EEDB, 0xFF2A2214};
inline constexpr ColorToken red{"red", 0xFFB3261E, 0xFFFF8B9D};
inline constexpr ColorToken redSoft{"redSoft", 0xFFFDECEC, 0xFF3A1820};
// Role tokens that today share the values of accent, accentStrong, textPrimary
// or amber; written out so that a change to one never moves the other.
inline constexpr ColorToken statusAccent{"statusAccent", 0xFF0A716D, 0xFF6EE7E0};
inline constexpr ColorToken codeAccent{"codeAccent", 0xFF075955, 0xFFA5F3EE};
inline constexpr ColorToken orbInk{"orbInk", 0xFF0B1615, 0xFFE6F2F1};
inline constexpr ColorToken orbAmber{"orbAmber", 0xFF8A5D0B, 0xFFE7C07A};
inline constexpr ColorToken orbTeal{"orbTeal", 0xFF0A716D, 0xFF6EE7E0};
inline constexpr ColorToken orbTealBright{"orbTealBright", 0xFF075955, 0xFFA5F3EE};
inline constexpr ColorToken orbWarm{"orbWarm", 0xFF8A5D0B, 0xFFE7C07A};
inline constexpr ColorToken orbFill{"orbFill", 0xFFFFFFFF, 0xFF0C1F22};
inline constexpr ColorToken orbFillRaised{"orbFillRaised", 0xFFFFFFFF, 0xFF123532};
inline constexpr ColorToken orbShade{"orbShade", 0xFFFFFFFF, 0xFF060D0F};
// The glyph's halo: gone in the light appearance, the accent at alpha 0x2E in the dark.
inline constexpr ColorToken orbGlow{"orbGlow", 0x00000000, 0x2E6EE7E0};

// Every token, in the order above (the order of the gallery's swatches).
inline constexpr std::array<ColorToken, 30> all{
    canvas,  panel,        surface,    surfaceAlt, bubble,   well,         border,
    textTertiary, textPrimary, textSecondary, gutter, accent, accentStrong, accentSoft,
    onAccent, amber,       amberSoft,  red,        redSoft,  statusAccent, codeAccent,
    orbInk,  orbAmber,     orbTeal,    orbTealBright, orbWarm, orbFill,    orbFillRaised,
    orbShade, orbGlow};

// The token of that name, or none.
constexpr std::optional<ColorToken> named(std::string_view name) {
    for (const auto& t : all)
        if (t.name == name) return t;
    return std::nullopt;
}

}  // namespace Palette

}  // namespace ovrane::app
