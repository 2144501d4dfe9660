// The character budget of one context run and the display form of its sources.
#include "ovrane/kit/text/py_text.h"
#include "ovrane/kit/text/text.h"
#include "ovrane/knowledge/infra_references.h"
#include "references_detail.h"

namespace ovrane::knowledge {

namespace {

// The text between a leading "[" and the first "]", and what follows; none
// for any other form.
std::optional<std::pair<std::string_view, std::string_view>> bracketed(std::string_view s) {
    if (!s.starts_with('[')) return std::nullopt;
    size_t close = s.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return std::pair{s.substr(1, close - 1), s.substr(close + 1)};
}

}  // namespace

std::string joined(const std::vector<std::string>& items, std::string_view separator, size_t first, size_t last) {
    std::string out;
    for (size_t i = first; i < items.size() && i < last; ++i) {
        if (i > first) out += separator;
        out += items[i];
    }
    return out;
}

std::vector<Source> firstSourcePerTitle(const std::vector<Source>& sources) {
    std::vector<Source> kept;
    std::unordered_set<std::string> titles;
    for (const auto& source : sources)
        if (titles.insert(text::nfc(source.title)).second) kept.push_back(source);
    return kept;
}

bool InfraReferences::Budget::add(const std::string& text, const std::optional<std::string>& key, double share) {
    if (text.empty()) return false;
    // Keys and titles are compared by canonical equivalence (hashed by NFC).
    if (key && keys_.contains(text::nfc(*key))) return false;
    const auto n = static_cast<int64_t>(text::pyCount(text));
    // Compared as doubles: a share of the limit against what would be used.
    if (share * static_cast<double>(limit_) < static_cast<double>(used_) + static_cast<double>(n)) return false;
    parts_.push_back(text);
    used_ += n + 2;  // the blank line that joins it to the next text
    if (key) {
        keys_.insert(text::nfc(*key));
        keyOrder_.push_back(*key);
        sources_.push_back(Source{text::py(text::firstLine(text), 120), section_});
    } else if (auto heading = bracketed(text)) {
        section_ = std::string(heading->first);
    }
    return true;
}

std::vector<Source> InfraReferences::displaySources(const std::vector<Source>& sources) {
    std::vector<Source> shown;
    shown.reserve(sources.size());
    for (const auto& source : sources) {
        Source display = source;
        if (auto heading = bracketed(source.title)) {
            display.title = std::string(heading->first);
            std::string rest(text::trimWhiteSpace(heading->second));
            if (!rest.empty()) display.detail = std::move(rest);
        }
        shown.push_back(std::move(display));
    }
    return firstSourcePerTitle(shown);
}

}  // namespace ovrane::knowledge
