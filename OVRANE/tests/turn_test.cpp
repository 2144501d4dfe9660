/*
 * Checks a turn as a plain value, with no engine, store or window: each test fills the fields by
 * hand, calls one operation and compares the outcome. Stopping a turn changes its text and verdict
 * together, looking up a code block's result reads the per-block checks before the overall
 * verdict, and equality compares turns field by field. The last test covers the equality and
 * hashing of workspace names.
 */
#include "core/turn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <unordered_set>

namespace ovrane::app {
namespace {

// A stopped verdict is expected just where the final text holds a three-backtick fence and no
// verdict was set before; an earlier verdict is kept.
TEST(Turn, MarkStoppedTable) {
    struct Row {
        const char* name;
        std::string text;
        std::optional<std::string> beforeRevise;
        std::optional<VerifyResult> verify;
        std::string wantText;
        std::optional<VerifyResult> wantVerify;
    };
    const std::string code = "보세요\n```hcl\nresource \"x\" \"y\" {}\n```";
    const Row rows[] = {
        {"plain text keeps no verdict", "설명만 있어요", std::nullopt, std::nullopt, "설명만 있어요", std::nullopt},
        {"code without verdict gets stopped", code, std::nullopt, std::nullopt, code, VerifyResult::stopped()},
        {"a verdict stays", code, std::nullopt, VerifyResult::passed("terraform validate"), code,
         VerifyResult::passed("terraform validate")},
        {"revision gives way to the text before it", "```ya", code, std::nullopt, code, VerifyResult::stopped()},
        {"revision of prose restores prose", "반쯤 쓴", std::string("예전 답"), std::nullopt, "예전 답",
         std::nullopt},
        {"two backticks are no fence", "``x``", std::nullopt, std::nullopt, "``x``", std::nullopt},
    };
    for (const auto& row : rows) {
        // A fresh turn for each row, since markStopped() changes it in place.
        Turn turn;
        turn.text = row.text;
        turn.beforeRevise = row.beforeRevise;
        turn.verify = row.verify;
        turn.markStopped();
        EXPECT_TRUE(turn.stopped) << row.name;
        EXPECT_EQ(turn.text, row.wantText) << row.name;
        EXPECT_EQ(turn.verify, row.wantVerify) << row.name;
        EXPECT_EQ(turn.beforeRevise, row.beforeRevise) << row.name << ": beforeRevise stays";
    }
}

TEST(Turn, ResultForCodeMatchesByKeyFirstCheckThenVerdict) {
    Turn turn;
    turn.verify = VerifyResult::warning("kubeconform", "경고");
    EXPECT_EQ(turn.resultForCode("a: 1"), turn.verify) << "no checks: the whole verdict";

    // The key "a: 1" is there twice with opposite results, so the lookup below shows that the
    // first entry wins.
    turn.checks = {{"a: 1", VerifyResult::passed("kubeconform")},
                   {"a: 1", VerifyResult::failed("kubeconform", "틀림", 1)},
                   {"b: 2", VerifyResult::failed("kubeconform", "틀림", 2)}};
    // Trailing blanks, CRs and the surrounding line ends are not part of the key.
    EXPECT_EQ(turn.resultForCode("\na: 1  \r\n"), VerifyResult::passed("kubeconform"));
    EXPECT_EQ(turn.resultForCode("b: 2"), VerifyResult::failed("kubeconform", "틀림", 2));
    // No check has this key, so the warning set at the top comes back; once that is reset, nothing
    // is left to fall back on.
    EXPECT_EQ(turn.resultForCode("c: 3"), turn.verify);
    turn.verify.reset();
    EXPECT_EQ(turn.resultForCode("c: 3"), std::nullopt);
}

TEST(Turn, EqualityCoversEveryFieldAndCanonicalText) {
    Turn a;
    a.id = "ID";
    a.question = "카페";  // precomposed
    Turn b = a;
    // The bytes differ from the precomposed form, so comparing the strings byte by byte would fail
    // here.
    b.question = "\u110F\u1161\u1111\u1166";  // the same syllables from conjoining jamo
    EXPECT_EQ(a, b);

    b = a;
    b.seconds = 1.5;
    EXPECT_NE(a, b) << "seconds absent vs present";
    a.seconds = std::nan("");
    b.seconds = std::nan("");
    EXPECT_NE(a, b) << "NaN equals nothing";

    // Each entry changes one field of a default turn. The empty strings for beforeRevise and
    // failure must still count as different from unset. A new field of Turn is not covered until
    // it has an entry here.
    const auto changes = std::vector<std::function<void(Turn&)>>{
        [](Turn& t) { t.crisis = true; },
        [](Turn& t) { t.workspace.push_back({"x", true}); },
        [](Turn& t) { t.text = "t"; },
        [](Turn& t) { t.sources.emplace_back("s", "d"); },
        [](Turn& t) { t.steps.emplace_back(1, "s", std::nullopt, VerifyStep::Kind::info, std::vector<text::DiffLine>{}); },
        [](Turn& t) { t.verify = VerifyResult::stopped(); },
        [](Turn& t) { t.checks.push_back({"c", VerifyResult::stopped()}); },
        [](Turn& t) { t.beforeRevise = ""; },
        [](Turn& t) { t.failure = ""; },
        [](Turn& t) { t.stopped = true; },
        [](Turn& t) { t.finished = true; },
        [](Turn& t) { t.isPreview = true; },
        [](Turn& t) { t.id = "other"; },
    };
    Turn base;
    for (size_t i = 0; i < changes.size(); ++i) {
        // Starting from the base each time keeps an earlier change from hiding a field that
        // equality ignores.
        Turn changed = base;
        changes[i](changed);
        EXPECT_NE(base, changed) << "change " << i;
    }
}

TEST(WorkspaceName, FolderFlagSeparatesEqualLabels) {
    const WorkspaceName file{"infra", false};
    const WorkspaceName folder{"infra", true};
    EXPECT_NE(file, folder);
    // The third name repeats `folder`, so two remain: equal names must also hash alike, and the
    // flag must keep `file` apart.
    std::unordered_set<WorkspaceName> set{file, folder, WorkspaceName{"infra", true}};
    EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace ovrane::app
