/*
 * Converts the theme choice to and from its stored text, supplies its Korean labels, and resolves
 * it to an appearance. Stored text enters through fromSetting(); appearance() then combines the
 * choice with the desktop's preference.
 */
#include "look/ovrane_theme.h"

namespace ovrane::app {

std::optional<OvraneTheme> OvraneTheme::fromRaw(std::string_view raw) {
    // Matching against raw() keeps reading and writing in step; a case absent from allCases could
    // never be read back. The comparison is exact, so "Night" gives none.
    for (Case c : allCases)
        if (OvraneTheme(c).raw() == raw) return OvraneTheme(c);
    return std::nullopt;
}

OvraneTheme OvraneTheme::fromSetting(std::string_view stored) {
    return fromRaw(stored).value_or(system);
}

std::string_view OvraneTheme::raw() const {
    switch (case_) {
        case system: return "system";
        case night: return "night";
        case dawn: return "dawn";
    }
    return "system";
}

std::string_view OvraneTheme::title() const {
    switch (case_) {
        case system: return "시스템 설정 따르기";
        case night: return "밤 · 어두운 화면";
        case dawn: return "새벽 · 밝은 화면";
    }
    return {};
}

std::string_view OvraneTheme::note() const {
    switch (case_) {
        case system: return "컴퓨터의 화면 모드(라이트·다크)를 따라가요.";
        case night: return "깊은 남색 바탕이에요. 밤에 눈이 편해요.";
        case dawn: return "밝은 바탕이에요. 햇빛 아래에서 잘 보여요.";
    }
    return {};
}

std::optional<Appearance> OvraneTheme::forcedAppearance() const {
    switch (case_) {
        case night: return Appearance::dark;
        case dawn: return Appearance::light;
        case system: break;
    }
    return std::nullopt;
}

Appearance OvraneTheme::appearance(std::optional<Appearance> desktop) const {
    // night gives dark even on a light desktop; system with no desktop preference gives light.
    return forcedAppearance().value_or(desktop.value_or(Appearance::light));
}

}  // namespace ovrane::app
