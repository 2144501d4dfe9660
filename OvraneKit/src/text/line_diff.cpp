#include "ovrane/kit/text/line_diff.h"

#include "ovrane/kit/text/text.h"

#include <algorithm>
#include <cmath>
#include <deque>

namespace ovrane::text::LineDiff {

namespace {

// A shortest edit script by Myers' greedy forward search, taken back from the
// first path that reaches the end. Diagonals outside the grid are never
// entered: no path through them reaches the end, and the script found is the
// one the unbounded search finds. Rows of the search are kept only at checkpoints and recomputed one
// block at a time while reading the path back, so memory stays near
// (n + m)^1.5 even when the texts share nothing.
class EditScript {
public:
    // Lines to compare: equal when their bytes are equal.
    EditScript(std::vector<std::string_view> a, std::vector<std::string_view> b)
        : a_(std::move(a)), b_(std::move(b)), n_(static_cast<int64_t>(a_.size())),
          m_(static_cast<int64_t>(b_.size())) {}

    // Marks removed old lines and added new lines.
    void run(std::vector<bool>& removed, std::vector<bool>& added) {
        removed.assign(a_.size(), false);
        added.assign(b_.size(), false);
        const auto block = static_cast<int64_t>(std::sqrt(static_cast<double>(n_ + m_ + 1))) + 1;

        // checkpoints[c] holds the array as it stands before step c * block;
        // rows[t] is what step rowsStart + t wrote, for the current block.
        std::vector<std::vector<int64_t>> checkpoints;
        std::vector<Row> rows;
        int64_t rowsStart = 0;
        std::vector<int64_t> v(static_cast<size_t>(n_ + m_ + 1), 0);
        int64_t d = 0;
        for (;; ++d) {
            if (d % block == 0) {
                checkpoints.push_back(v);
                rowsStart = d;
            }
            auto t = static_cast<size_t>(d - rowsStart);
            if (rows.size() <= t) rows.resize(t + 1);
            if (step(v, d, &rows[t])) break;
        }

        // Read the path back from (n, m) on diagonal n - m. The move at step d
        // starts from what step d - 1 wrote; the last block's rows are still at
        // hand, earlier ones are rebuilt from their checkpoint.
        int64_t k = n_ - m_;
        for (; d > 0; --d) {
            const int64_t r = d - 1;
            if (r < rowsStart) {
                rowsStart = (r / block) * block;
                auto state = checkpoints[static_cast<size_t>(rowsStart / block)];
                // Row buffers are reused from block to block.
                rows.resize(std::max(rows.size(), static_cast<size_t>(r - rowsStart + 1)));
                for (int64_t t = rowsStart; t <= r; ++t) step(state, t, &rows[static_cast<size_t>(t - rowsStart)]);
            }
            const Row& prev = rows[static_cast<size_t>(r - rowsStart)];
            auto x = [&](int64_t diagonal) { return prev.x[static_cast<size_t>((diagonal - prev.lo) / 2)]; };
            if (choosesInsertion(x, d, k)) {
                added[static_cast<size_t>(x(k + 1) - k - 1)] = true;
                ++k;
            } else {
                removed[static_cast<size_t>(x(k - 1))] = true;
                --k;
            }
        }
    }

private:
    // What one step wrote: the positions on diagonals lo, lo + 2, ...
    struct Row {
        int64_t lo = 0;
        std::vector<int64_t> x;
    };

    int64_t& at(std::vector<int64_t>& v, int64_t k) const { return v[static_cast<size_t>(k + m_)]; }

    // Diagonal k exists in row d when it lies in the grid and is reachable.
    bool inRow(int64_t d, int64_t k) const { return k >= std::max(-d, -m_) && k <= std::min(d, n_); }

    // The move onto diagonal k at step d comes from k + 1 (an insertion) when
    // k - 1 is not in the previous row, or when both are and the path on
    // k - 1 has reached a smaller old-line position.
    template <class Positions>
    bool choosesInsertion(const Positions& x, int64_t d, int64_t k) const {
        bool below = inRow(d - 1, k - 1), above = inRow(d - 1, k + 1);
        if (!below) return true;
        if (!above) return false;
        return x(k - 1) < x(k + 1);
    }

    // Computes row d in place from row d - 1, copying what it wrote to
    // `record` when given; true when a path reached the end.
    bool step(std::vector<int64_t>& v, int64_t d, Row* record = nullptr) const {
        int64_t lo = std::max(-d, -m_), hi = std::min(d, n_);
        if ((lo + d) % 2 != 0) ++lo;
        auto previous = [&](int64_t k) { return at(v, k); };
        if (record) {
            record->lo = lo;
            record->x.clear();
            record->x.reserve(static_cast<size_t>(std::max<int64_t>(hi - lo, 0) / 2 + 1));
        }
        for (int64_t k = lo; k <= hi; k += 2) {
            int64_t x;
            if (d == 0)
                x = 0;
            else if (choosesInsertion(previous, d, k))
                x = at(v, k + 1);
            else
                x = at(v, k - 1) + 1;
            int64_t y = x - k;
            while (x < n_ && y < m_ && a_[static_cast<size_t>(x)] == b_[static_cast<size_t>(y)]) {
                ++x;
                ++y;
            }
            at(v, k) = x;
            if (record) record->x.push_back(x);
            if (x == n_ && y == m_) return true;
        }
        return false;
    }

    std::vector<std::string_view> a_, b_;
    int64_t n_, m_;
};

}  // namespace

std::vector<DiffLine> lines(std::string_view old, std::string_view new_, int64_t context) {
    auto oldLines = text::splitAtEveryLF(old);
    auto newLines = text::splitAtEveryLF(new_);

    // Lines compare as texts, by canonical equivalence: as their NFC forms,
    // which only lines outside ASCII need to have made.
    std::deque<std::string> composed;  // keeps its elements in place
    auto keys = [&](const std::vector<std::string_view>& lines) {
        std::vector<std::string_view> out;
        out.reserve(lines.size());
        for (auto line : lines) out.push_back(text::isAscii(line) ? line : composed.emplace_back(text::nfc(line)));
        return out;
    };
    auto a = keys(oldLines);
    auto b = keys(newLines);

    std::vector<bool> removed, added;
    EditScript(std::move(a), std::move(b)).run(removed, added);

    // Merge: each changed stretch gives its removed lines, then its added ones.
    struct Entry {
        DiffLine::Kind kind;
        std::string_view text;
    };
    std::vector<Entry> merged;
    merged.reserve(oldLines.size() + newLines.size());
    size_t i = 0, j = 0;
    for (;;) {
        while (i < oldLines.size() && removed[i]) merged.push_back({DiffLine::Kind::removed, oldLines[i++]});
        if (i >= oldLines.size() && j >= newLines.size()) break;
        if (j < newLines.size() && added[j]) {
            merged.push_back({DiffLine::Kind::added, newLines[j++]});
        } else {
            merged.push_back({DiffLine::Kind::same, oldLines[i]});
            ++i;
            ++j;
        }
    }

    // Keep every entry within `context` entries of a change; each run of the
    // others becomes one gap line.
    const size_t count = merged.size();
    std::vector<bool> kept(count, false);
    const auto reach = static_cast<uint64_t>(std::max<int64_t>(context, 0));
    size_t keptUpTo = 0;  // entries below this index are already marked
    bool anyChange = false;
    for (size_t p = 0; p < count; ++p) {
        if (merged[p].kind == DiffLine::Kind::same) continue;
        anyChange = true;
        size_t from = reach >= p ? 0 : p - reach;
        size_t to = reach >= count - 1 - p ? count - 1 : p + reach;
        for (size_t q = std::max(from, keptUpTo); q <= to; ++q) kept[q] = true;
        keptUpTo = std::max(keptUpTo, to + 1);
    }
    if (!anyChange) return {};

    std::vector<DiffLine> out;
    for (size_t p = 0; p < count; ++p) {
        if (kept[p])
            out.emplace_back(merged[p].kind, std::string(merged[p].text));
        else if (out.empty() || out.back().kind != DiffLine::Kind::gap)
            out.emplace_back(DiffLine::Kind::gap, "\u2026");
    }
    return out;
}

}  // namespace ovrane::text::LineDiff
