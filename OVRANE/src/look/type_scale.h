// The text-style tokens: size, line height, weight, tracking and whether the
// style uses the code font instead of the application font. Views set type
// only through these, so one change here retypes every view.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace ovrane::app {

// CSS-style weights, the scale Qt's QFont::Weight uses too.
enum class FontWeight : uint16_t { regular = 400, semibold = 600, bold = 700 };

struct TextStyle {
    std::string_view name;
    double size = 0;        // points (logical pixels)
    double lineHeight = 0;  // baseline to baseline, points
    FontWeight weight = FontWeight::regular;
    double tracking = 0;    // extra space between letters, points
    bool monospaced = false;

    // The space added between lines: never negative, even for a style whose
    // line height is below its size.
    constexpr double lineSpacing() const { return std::max(lineHeight - size, 0.0); }
};

namespace TypeScale {

inline constexpr TextStyle display{"display", 28, 36.4, FontWeight::bold};
inline constexpr TextStyle slogan{"slogan", 28, 42, FontWeight::regular};
inline constexpr TextStyle title{"title", 22, 29.7, FontWeight::bold};
inline constexpr TextStyle title2{"title2", 20, 28, FontWeight::bold};
inline constexpr TextStyle bodyLarge{"bodyLarge", 16, 26.4, FontWeight::regular};
inline constexpr TextStyle button{"button", 15, 18, FontWeight::semibold};
inline constexpr TextStyle body{"body", 15, 22.5, FontWeight::regular};
inline constexpr TextStyle bodyStrong{"bodyStrong", 15, 22.5, FontWeight::semibold};
inline constexpr TextStyle callout{"callout", 14, 19.6, FontWeight::regular};
inline constexpr TextStyle calloutStrong{"calloutStrong", 14, 19.6, FontWeight::semibold};
inline constexpr TextStyle subheadline{"subheadline", 14, 18.2, FontWeight::regular};
inline constexpr TextStyle footnote{"footnote", 13, 18.2, FontWeight::regular};
inline constexpr TextStyle footnoteStrong{"footnoteStrong", 13, 18.2, FontWeight::semibold};
inline constexpr TextStyle footnoteBold{"footnoteBold", 13, 18.2, FontWeight::bold};
inline constexpr TextStyle sectionLabel{"sectionLabel", 12, 15.6, FontWeight::bold};
inline constexpr TextStyle code{"code", 14, 21, FontWeight::regular, 0, true};
inline constexpr TextStyle codeSmall{"codeSmall", 13, 19.5, FontWeight::regular, 0, true};

// Every style, in the order above (the order of the gallery's specimens).
inline constexpr std::array<TextStyle, 17> all{
    display, slogan, title, title2, bodyLarge, button, body, bodyStrong, callout,
    calloutStrong, subheadline, footnote, footnoteStrong, footnoteBold, sectionLabel, code, codeSmall};

}  // namespace TypeScale

}  // namespace ovrane::app
