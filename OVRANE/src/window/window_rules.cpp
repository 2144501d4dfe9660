/*
 * Computes the window's texts, key choice, heights and column widths from the arguments alone,
 * with no state between calls. The composer's height takes two steps: measuredHeight() gives the
 * value to store and frameHeight() bounds it for display. For the columns, minimumWindowWidth()
 * gives the floor for the window, while fitColumns() divides whatever width it really has, even
 * one below that floor.
 */
#include "window/window_rules.h"

#include "window/tool_installer.h"

#include "ovrane/kit/text/text.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace ovrane::app::window {

std::string conversationTitle(const std::vector<Turn>& turns) {
    return turns.empty() ? std::string("새 대화") : turns.front().question;
}

std::string_view orbState(AnswerStage stage) {
    switch (stage) {
        case AnswerStage::load: return "wait";
        case AnswerStage::search: return "search";
        case AnswerStage::write: return "answer";
        case AnswerStage::verify: return "verify";
    }
    // Covers a value outside the enumerators; the switch has no default, so compilers that check
    // enum coverage can point out a new stage.
    return "wait";
}

ReturnKey returnKey(bool shiftHeld) { return shiftHeld ? ReturnKey::lineBreak : ReturnKey::submit; }

// The half-point test compares the rounded height: with 41 stored, 40.6 rounds to 41 and changes
// nothing, while 41.2 gives 42. A measurement that is not finite keeps the stored height.
double measuredHeight(double stored, double used) {
    if (!std::isfinite(used)) return stored;
    const double h = std::ceil(used);
    if (std::abs(h - stored) > 0.5) return std::max(h, composerMinHeight);
    return stored;
}

double frameHeight(double stored) { return std::min(std::max(stored, composerMinHeight), composerMaxHeight); }

std::string placeholder(const std::vector<WorkspaceName>& names) {
    if (names.empty()) return "무엇을 만들거나 고칠까요?";
    if (names.size() == 1) return names.front().label + "에 대해 물어보세요";
    // The count leaves out the name already shown: three names give the first and "외 2개".
    return names.front().label + " 외 " + std::to_string(names.size() - 1) + "개에 대해 물어보세요";
}

bool canSend(std::string_view draft) { return !text::trimWhiteSpaceAndLineEnds(draft).empty(); }

std::string removeLabel(std::string_view label) { return std::string(label) + " 빼기"; }

// The first test is negated so that NaN, which fails every comparison, also gives 0 and never
// reaches the cast. 0.125 gives 12.
int percent(double fraction) {
    // The installer keeps fractions in [0, 1]; anything else is clamped so the
    // conversion stays defined.
    if (!(fraction > 0)) return 0;
    if (fraction >= 1) return 100;
    return static_cast<int>(fraction * 100);
}

std::string installLabel(std::int64_t bytes) { return "설치하기 · " + ToolInstaller::sizeLabel(bytes); }

std::string installTooltip(const checks::ToolCatalog::Tool& tool) {
    return "회사 업데이트 서버에서 " + tool.name + " " + tool.version +
           "을 받아 OVRANE 전용 폴더에 설치해요. 관리자 암호는 필요 없어요.";
}

std::vector<checks::ToolCatalog::License> toolLicences(const std::optional<checks::ToolCatalog>& catalog) {
    std::vector<checks::ToolCatalog::License> out;
    if (!catalog) return out;
    std::unordered_set<checks::ToolCatalog::License> seen;
    for (const auto& tool : catalog->tools) {
        if (!tool.licenses) continue;
        // insert() reports true only for a record not seen before, so a licence shared by two
        // tools stays at the place of the first.
        for (const auto& record : *tool.licenses)
            if (seen.insert(record).second) out.push_back(record);
    }
    return out;
}

// Without the inspector the columns need 220 + 1 + 400 = 621, so 720 wins. With it they need 902:
// a screen 800 wide lowers that to 800, one 600 wide only to 720, and an unknown width leaves 902.
double minimumWindowWidth(bool inspectorShown, double screenWidth) {
    const double columns = sidebarMin + splitHandle + conversationMin;
    double width = std::max(columns, windowMinWidth);
    if (!inspectorShown) return width;
    width = std::max(columns + splitHandle + inspectorMin, windowMinWidth);
    if (std::isfinite(screenWidth) && screenWidth > 0) width = std::max(std::min(width, screenWidth), windowMinWidth);
    return width;
}

SideColumns fitColumns(double width, bool inspectorShown, double sidebar, double inspector) {
    // Values that are not finite fall back to the lower limit, since clamping NaN would return
    // NaN.
    auto within = [](double v, double lo, double hi) { return std::isfinite(v) ? std::clamp(v, lo, hi) : lo; };
    SideColumns out{true, within(sidebar, sidebarMin, sidebarMax), inspectorShown,
                    within(inspector, inspectorMin, inspectorMax)};
    if (!std::isfinite(width)) return out;
    // The room beside the conversation's minimum, and what the side columns
    // (each with its handle) take of it.
    const double room = width - conversationMin;
    auto taken = [&](bool side, double sideWidth, bool insp, double inspWidth) {
        return (side ? sideWidth + splitHandle : 0) + (insp ? inspWidth + splitHandle : 0);
    };
    // The order of these three checks matters. At width 800 the room is 400: both minimums need
    // 502, so the sidebar goes and the inspector's 281 fits. At 650 the room is 250: the inspector
    // goes too and the sidebar, hidden a step earlier, returns with its 221. At 600 the last check
    // hides it again.
    if (out.inspectorShown && room < taken(true, sidebarMin, true, inspectorMin)) out.sidebarShown = false;
    if (out.inspectorShown && room < taken(false, 0, true, inspectorMin)) {
        out.inspectorShown = false;
        out.sidebarShown = true;
    }
    if (out.sidebarShown && room < taken(true, sidebarMin, false, 0)) out.sidebarShown = false;
    // Shown columns now fit at their minimums, so narrowing can absorb the whole excess. At width
    // 940 with 272 and 320, the room is 540 and the excess 54: the inspector gives 40 down to 280,
    // the sidebar 14 down to 258.
    double excess = taken(out.sidebarShown, out.sidebar, out.inspectorShown, out.inspector) - room;
    if (excess > 0 && out.inspectorShown) {
        const double give = std::min(excess, out.inspector - inspectorMin);
        out.inspector -= give;
        excess -= give;
    }
    if (excess > 0 && out.sidebarShown) out.sidebar -= std::min(excess, out.sidebar - sidebarMin);
    return out;
}

}  // namespace ovrane::app::window
