// How alike two texts are, by the matching-blocks method of Python's
// difflib.SequenceMatcher (no junk predicate, popular elements dropped), over
// Unicode scalars; and the few known names closest to a word, best first.
//
// Threads: a matcher belongs to one thread while setA may change it; its const
// members may then be shared. closeMatches keeps no state. Nothing here blocks
// or throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ovrane::text {

class SequenceMatcher {
public:
    SequenceMatcher(std::string_view a, std::string_view b);
    // Only the second text; the first stays empty until setA.
    explicit SequenceMatcher(std::string_view b);

    // Replaces the first text; the index of the second is kept.
    void setA(std::string_view a);

    double ratio() const;
    // An upper bound of ratio() that ignores order.
    double quickRatio() const;
    // An upper bound of quickRatio() from the lengths alone.
    double realQuickRatio() const;

private:
    struct Match {
        size_t i, j, size;
    };
    struct Rows;
    Match longestMatch(Rows& rows, size_t alo, size_t ahi, size_t blo, size_t bhi) const;
    size_t matchedCount() const;

    std::vector<char32_t> a_;
    std::vector<char32_t> b_;
    // Ascending positions of each value of b; popular values left out.
    std::unordered_map<char32_t, std::vector<int64_t>> b2j_;
    // Occurrences of each value of b, popular ones included, and a slot
    // numbering the distinct values.
    struct Count {
        int64_t count;
        size_t slot;
    };
    std::unordered_map<char32_t, Count> fullBCount_;
};

// The possibilities whose ratio against `word` is at least `cutoff`, best
// first (equal scores: later in code-point order first), at most n of them.
std::vector<std::string> closeMatches(std::string_view word, const std::vector<std::string>& possibilities,
                                      int64_t n, double cutoff);

}  // namespace ovrane::text
