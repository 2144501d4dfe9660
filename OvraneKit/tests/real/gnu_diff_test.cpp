// LineDiff against GNU diff: a shortest edit script has one length, so the
// removed plus added lines must equal what `diff --minimal` prints.
#include "ovrane/kit/text/line_diff.h"
#include "ovrane/kit/text/py_text.h"
#include "ovrane/kit/text/text.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <charconv>
#include <limits>
#include <random>

namespace ovrane {
namespace {

using Lines = std::vector<std::string>;

// The lines as a file: each ends in LF.
std::string file(const Lines& lines) {
    std::string out;
    for (const auto& line : lines) out.append(line).append("\n");
    return out;
}

// The same lines as LineDiff reads them: without the last LF.
std::string asText(const Lines& lines) {
    auto out = file(lines);
    out.pop_back();
    return out;
}

TEST(GnuDiff, EditLengthIsMinimal) {
    std::mt19937 rng(4242);
    auto below = [&](size_t n) { return n ? rng() % n : 0; };
    const Lines vocabulary{"a", "b", "c", "d", "", "  a", "a\r", "}", "resource \"x\" \"y\" {"};

    // Old lists of 1 to 60 lines; new ones edited from them or drawn afresh.
    std::vector<std::pair<Lines, Lines>> cases;
    for (int i = 0; i < 1500; ++i) {
        size_t words = 2 + below(vocabulary.size() - 1);
        auto line = [&] { return vocabulary[below(words)]; };
        Lines old(1 + below(60));
        for (auto& l : old) l = line();
        Lines neu = old;
        if (below(5) == 0) {
            neu.assign(1 + below(60), "");
            for (auto& l : neu) l = line();
        } else {
            for (size_t edits = below(8); edits > 0; --edits) {
                size_t at = below(neu.size() + 1), run = 1 + below(4);
                switch (below(3)) {
                    case 0: for (size_t r = 0; r < run; ++r) neu.insert(neu.begin() + static_cast<ptrdiff_t>(at), line()); break;
                    case 1: neu.erase(neu.begin() + static_cast<ptrdiff_t>(std::min(at, neu.size())),
                                      neu.begin() + static_cast<ptrdiff_t>(std::min(at + run, neu.size()))); break;
                    default: for (size_t r = at; r < std::min(at + run, neu.size()); ++r) neu[r] = line(); break;
                }
            }
            if (neu.empty()) neu.push_back(line());
        }
        cases.emplace_back(std::move(old), std::move(neu));
    }

    // Each list is a file of lines ending in LF; one diff compares two folders
    // of them and prints a section headed "diff --minimal old/<i> new/<i>" per
    // pair that differs.
    testing::TempDir dir;
    for (size_t i = 0; i < cases.size(); ++i) {
        dir.write("old/" + std::to_string(i), file(cases[i].first));
        dir.write("new/" + std::to_string(i), file(cases[i].second));
    }
    auto result = testing::run({"diff", "--minimal", "old", "new"}, {}, {}, dir.path());
    ASSERT_LE(result.exitCode, 1) << result.err;
    ASSERT_GE(result.exitCode, 0) << result.err;
    std::vector<size_t> changedLines(cases.size(), 0);
    size_t* section = nullptr;
    for (auto line : text::splitAtEveryLF(result.out)) {
        if (line.starts_with("diff ")) {
            auto name = line.substr(line.rfind('/') + 1);
            size_t i = 0;
            std::from_chars(name.data(), name.data() + name.size(), i);
            ASSERT_LT(i, cases.size()) << line;
            section = &changedLines[i];
        } else if (section && (line.starts_with("< ") || line.starts_with("> "))) {
            ++*section;
        }
    }

    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& [old, neu] = cases[i];
        SCOPED_TRACE("case " + std::to_string(i) + ": " + text::pyRepr(old) + " -> " + text::pyRepr(neu));
        const size_t expected = changedLines[i];
        auto diff = text::LineDiff::lines(asText(old), asText(neu), std::numeric_limits<int64_t>::max());
        // With unbounded context every entry is shown: the same and removed
        // lines must spell the old text, the same and added lines the new one.
        Lines fromOld, fromNew;
        size_t edits = 0;
        for (const auto& d : diff) {
            ASSERT_NE(d.kind, text::DiffLine::Kind::gap);
            if (d.kind != text::DiffLine::Kind::added) fromOld.push_back(d.text);
            if (d.kind != text::DiffLine::Kind::removed) fromNew.push_back(d.text);
            if (d.kind != text::DiffLine::Kind::same) ++edits;
        }
        EXPECT_EQ(edits, expected);
        if (!diff.empty()) {
            EXPECT_EQ(fromOld, old);
            EXPECT_EQ(fromNew, neu);
        }
    }
}

}  // namespace
}  // namespace ovrane
