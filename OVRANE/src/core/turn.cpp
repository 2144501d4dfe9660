/*
 * Compares turns and workspace names, settles a turn whose answer was stopped, and picks the
 * verdict for one code block. Texts count as equal when they are canonically equivalent, even if
 * their bytes differ, and the hash at the end follows the same rule.
 */
#include "core/turn.h"

#include "ovrane/kit/answer/answer_text.h"
#include "ovrane/kit/text/text.h"

namespace ovrane::app {

namespace {

// A missing text and an empty one differ; only when both are present are the contents compared.
bool optionalTextEq(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || text::canonEq(*a, *b);
}

}  // namespace

bool operator==(const WorkspaceName& a, const WorkspaceName& b) {
    return a.isFolder == b.isFolder && text::canonEq(a.label, b.label);
}

void Turn::markStopped() {
    stopped = true;
    if (beforeRevise) text = *beforeRevise;
    // Runs after the text is put back, so code that stood only in the abandoned revision does not
    // bring a verdict. A verdict already there is kept.
    if (!verify && text.find("```") != std::string::npos) verify = VerifyResult::stopped();
}

std::optional<VerifyResult> Turn::resultForCode(std::string_view code) const {
    // The checks are matched by key, so the raw block has to go through codeKey first.
    const std::string key = AnswerText::codeKey(code);
    for (const auto& check : checks) {
        if (check.code == key) return check.result;
    }
    return verify;
}

bool operator==(const Turn& a, const Turn& b) {
    return a.id == b.id && text::canonEq(a.question, b.question) && a.crisis == b.crisis &&
           a.workspace == b.workspace && text::canonEq(a.text, b.text) && a.sources == b.sources &&
           a.steps == b.steps && a.verify == b.verify && a.checks == b.checks &&
           optionalTextEq(a.beforeRevise, b.beforeRevise) && a.seconds == b.seconds &&
           optionalTextEq(a.failure, b.failure) && a.stopped == b.stopped && a.finished == b.finished &&
           a.isPreview == b.isPreview;
}

}  // namespace ovrane::app

size_t std::hash<ovrane::app::WorkspaceName>::operator()(const ovrane::app::WorkspaceName& n) const noexcept {
    // Equal names must hash alike: a plain byte hash of the label would separate canonically equal
    // ones.
    size_t h = ovrane::text::CanonHash()(n.label);
    return h ^ (std::hash<bool>()(n.isFolder) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}
