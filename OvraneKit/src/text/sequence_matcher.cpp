#include "ovrane/kit/text/sequence_matcher.h"

#include "best_first.h"
#include "ovrane/kit/text/text.h"

#include <algorithm>

namespace ovrane::text {

namespace {

double ratioOf(size_t matches, size_t length) {
    // The same operations as difflib, so the doubles agree to the bit.
    return length ? 2.0 * static_cast<double>(matches) / static_cast<double>(length) : 1.0;
}

}  // namespace

SequenceMatcher::SequenceMatcher(std::string_view a, std::string_view b) : SequenceMatcher(b) { setA(a); }

SequenceMatcher::SequenceMatcher(std::string_view b) : b_(text::scalars(b)) {
    for (size_t i = 0; i < b_.size(); ++i) {
        b2j_[b_[i]].push_back(static_cast<int64_t>(i));
        ++fullBCount_.try_emplace(b_[i], Count{0, fullBCount_.size()}).first->second.count;
    }
    // Values that occur too often on a long text seed no match.
    if (b_.size() >= 200) {
        size_t limit = b_.size() / 100 + 1;
        std::erase_if(b2j_, [&](const auto& entry) { return entry.second.size() > limit; });
    }
}

void SequenceMatcher::setA(std::string_view a) {
    a_.clear();  // keeps its capacity for the next text
    for (size_t i = 0; i < a.size();) a_.push_back(text::decodeNext(a, i));
}

// Run lengths of equal values ending at each position of b, for the previous
// and the current row of a. A stamp tells which row wrote an entry, so the
// arrays are never cleared; rows are numbered across searches.
struct SequenceMatcher::Rows {
    explicit Rows(size_t lb) : prev(lb), cur(lb) {}
    struct Entry {
        size_t length = 0, stamp = 0;
    };
    std::vector<Entry> prev, cur;
    size_t row = 0;
};

SequenceMatcher::Match SequenceMatcher::longestMatch(Rows& rows, size_t alo, size_t ahi, size_t blo,
                                                     size_t bhi) const {
    Match best{alo, blo, 0};
    auto& [prev, cur, row] = rows;
    ++row;  // no entry of an earlier search counts as the previous row
    for (size_t i = alo; i < ahi; ++i) {
        ++row;
        auto it = b2j_.find(a_[i]);
        if (it != b2j_.end()) {
            for (int64_t pos : it->second) {
                auto j = static_cast<size_t>(pos);
                if (j < blo) continue;
                if (j >= bhi) break;
                size_t k = (j > 0 && prev[j - 1].stamp == row - 1 ? prev[j - 1].length : 0) + 1;
                cur[j] = {k, row};
                if (k > best.size) best = {i + 1 - k, j + 1 - k, k};
            }
        }
        std::swap(prev, cur);
    }
    // Popular values are not indexed; let them join the match at its ends.
    while (best.i > alo && best.j > blo && a_[best.i - 1] == b_[best.j - 1]) {
        --best.i;
        --best.j;
        ++best.size;
    }
    while (best.i + best.size < ahi && best.j + best.size < bhi && a_[best.i + best.size] == b_[best.j + best.size])
        ++best.size;
    return best;
}

size_t SequenceMatcher::matchedCount() const {
    struct Range {
        size_t alo, ahi, blo, bhi;
    };
    std::vector<Range> work{{0, a_.size(), 0, b_.size()}};
    Rows rows(b_.size());
    size_t total = 0;
    while (!work.empty()) {
        auto [alo, ahi, blo, bhi] = work.back();
        work.pop_back();
        auto [i, j, k] = longestMatch(rows, alo, ahi, blo, bhi);
        if (k == 0) continue;
        total += k;
        if (alo < i && blo < j) work.push_back({alo, i, blo, j});
        if (i + k < ahi && j + k < bhi) work.push_back({i + k, ahi, j + k, bhi});
    }
    return total;
}

double SequenceMatcher::ratio() const { return ratioOf(matchedCount(), a_.size() + b_.size()); }

double SequenceMatcher::quickRatio() const {
    // How many of each value of b are still unmatched; values that b lacks
    // never match.
    std::vector<int64_t> avail(fullBCount_.size());
    for (const auto& [value, entry] : fullBCount_) avail[entry.slot] = entry.count;
    size_t matches = 0;
    for (char32_t v : a_) {
        auto it = fullBCount_.find(v);
        if (it != fullBCount_.end() && avail[it->second.slot]-- > 0) ++matches;
    }
    return ratioOf(matches, a_.size() + b_.size());
}

double SequenceMatcher::realQuickRatio() const {
    return ratioOf(std::min(a_.size(), b_.size()), a_.size() + b_.size());
}

std::vector<std::string> closeMatches(std::string_view word, const std::vector<std::string>& possibilities,
                                      int64_t n, double cutoff) {
    if (n <= 0) return {};
    SequenceMatcher matcher(word);
    std::vector<ScoredText> kept;
    for (const auto& x : possibilities) {
        matcher.setA(x);
        if (matcher.realQuickRatio() >= cutoff && matcher.quickRatio() >= cutoff) {
            double score = matcher.ratio();
            if (score >= cutoff) kept.emplace_back(score, &x);
        }
    }
    sortBestFirst(kept);
    std::vector<std::string> out;
    size_t count = std::min(kept.size(), static_cast<size_t>(n));
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) out.push_back(*kept[i].second);
    return out;
}

}  // namespace ovrane::text
