// The answer views' texts and decisions, and the streaming split against the
// whole-text split it must always equal.
#include "answer/answer_rules.h"
#include "answer/streaming_parts.h"
#include "answer/turn_presenter.h"

#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>

#include <random>

using namespace ovrane;
using namespace ovrane::app;
using namespace ovrane::app::answer;

namespace {

// Gives a finished turn whose other fields keep their defaults, so a test sets just the fields its
// expectations depend on.
Turn finishedTurn() {
    Turn t;
    t.question = "q";
    t.finished = true;
    return t;
}

}  // namespace

// A line that holds nothing but whitespace separates paragraphs just as an empty line does, and a
// run of such lines counts as one break, so "a\n\n\nb\n\nc " gives three paragraphs. A single
// newline stays inside its paragraph. Whitespace at the end is trimmed, and prose made of blank
// lines gives an empty list, not one empty paragraph.
TEST(AnswerRules, Paragraphs) {
    struct Case {
        std::string prose;
        std::vector<std::string> want;
    } cases[] = {
        {"one\n\n\n\ntwo", {"one", "two"}},
        {"one\ntwo", {"one\ntwo"}},
        {"  \n\n \n\t\n", {}},
        {"a\n\n\nb\n\nc ", {"a", "b", "c"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(paragraphs(c.prose), c.want) << c.prose;
}

TEST(AnswerRules, InlineFormattingEscapesEverythingAndStylesOnlyItsOwnMarks) {
    // Strips the wrapper so that the cases can state the inner markup alone. The 7 is the length
    // of the closing "</span>", and the opening tag is checked first because the cut counts on its
    // exact length.
    auto body = [](std::string_view p) {
        auto html = inlineHtml(p);
        const std::string open = "<span style=\"white-space:pre-wrap\">";
        EXPECT_TRUE(html.starts_with(open));
        return html.substr(open.size(), html.size() - open.size() - 7);
    };
    // A mark is styled when its closer exists and it stands where emphasis can start:
    // "snake_case_name" keeps its underscores, and "* not a list mark*" stays as typed because a
    // space follows the star. A link keeps its label and drops its address, so no address reaches
    // the view. Tags in the answer come out as escaped text, also inside bold and code.
    struct Case {
        std::string in, want;
    } cases[] = {
        {"**bold** and `code`", "<b>bold</b> and <code>code</code>"},
        {"*em* and _em_", "<i>em</i> and <i>em</i>"},
        {"# heading stays", "# heading stays"},
        {"snake_case_name", "snake_case_name"},
        {"**unterminated", "**unterminated"},
        {"`open code", "`open code"},
        {"* not a list mark*", "* not a list mark*"},
        {"[label](https://example.com/x)", "<u>label</u>"},
        {"[no address]", "[no address]"},
        {"<img src=\"http://127.0.0.1:1/x.png\">", "&lt;img src=&quot;http://127.0.0.1:1/x.png&quot;&gt;"},
        {"**<b>x</b>**", "<b>&lt;b&gt;x&lt;/b&gt;</b>"},
        {"`<a href='x'>`", "<code>&lt;a href=&#39;x&#39;&gt;</code>"},
        {"a & b\nc", "a &amp; b<br>c"},
        {"![alt](http://h/i.png)", "!<u>alt</u>"},
    };
    for (const auto& c : cases) EXPECT_EQ(body(c.in), c.want) << c.in;
}

TEST(AnswerRules, InlineFormattingStaysLinearOnHostileInput) {
    // Many openers with no closer: each scan for a closer is remembered.
    for (const std::string unit : {"*", "[", "`", "**", "_a ", "[x]", "*a"}) {
        // At 200000 bytes, a scan to the end of the text from each opener would take on the order
        // of ten billion steps, so a return to quadratic work shows as a test that hardly ends.
        std::string s;
        while (s.size() < 200000) s += unit;
        auto html = inlineHtml(s);
        // None of the units holds a link with an address, the one form in the cases above that
        // makes the output shorter than its source. The result can therefore be no shorter than
        // the input.
        EXPECT_GE(html.size(), s.size()) << unit;
    }
}

// Three line rules that differ in how they count: headLines cuts after a number of lines,
// codeLines keeps empty lines at the end, and isCommentLine looks at how a line begins.
TEST(AnswerRules, HeadLinesAndCodeLines) {
    std::string twenty;
    for (int i = 1; i <= 20; ++i) {
        twenty.append("line ").append(std::to_string(i));
        // The last line gets no newline, so the text has exactly twenty lines and no empty one
        // after them.
        if (i < 20) twenty += '\n';
    }
    auto head = headLines(twenty, failureNoteLines);
    EXPECT_EQ(std::count(head.begin(), head.end(), '\n'), 11);
    EXPECT_TRUE(head.ends_with("line 12"));
    // Blank lines count towards the limit: the three lines kept here are "a", the empty one and
    // "b".
    EXPECT_EQ(headLines("a\n\nb\n\nc", 3), "a\n\nb");
    EXPECT_EQ(headLines("", 12), "");
    // A newline at the end opens one more, empty line, and empty code is still one line. This
    // differs from paragraphs, which drops empty pieces.
    EXPECT_EQ(codeLines("a\n"), (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(codeLines(""), (std::vector<std::string>{""}));
    // Leading spaces and tabs are skipped before the comment mark is looked for. A mark after
    // code, as in "x = 1  # later", does not make the line a comment.
    EXPECT_TRUE(isCommentLine("  # note"));
    EXPECT_TRUE(isCommentLine("\t// note"));
    EXPECT_FALSE(isCommentLine("x = 1  # later"));
}

// One turn is changed step by step, so each expectation also depends on the fields set earlier.
// Keep the order when adding a step.
TEST(AnswerRules, MetaReceiptAndEndNote) {
    Turn t = finishedTurn();
    // 12.5 is exact in binary, so this is a true tie and it rounds up to 13. Rounding ties to even
    // would give 12.
    t.seconds = 12.5;
    EXPECT_EQ(metaSeconds(t), "13초");
    t.seconds = 0.4;
    EXPECT_EQ(metaSeconds(t), "0초");
    // The turn still holds 0.4 seconds here, so it is the unfinished state alone that hides the
    // time.
    t.finished = false;
    EXPECT_EQ(metaSeconds(t), std::nullopt);
    t.finished = true;
    t.seconds = std::nullopt;
    EXPECT_EQ(metaSeconds(t), std::nullopt);
    EXPECT_EQ(metaChip(t), "AI 생성");
    t.isPreview = true;
    EXPECT_EQ(metaChip(t), "미리보기");

    // The turn is finished but has neither sources nor a verdict, and without either there is no
    // receipt, not even its closing words about this device.
    EXPECT_EQ(receiptText(t), std::nullopt);
    t.sources = {Source("a", ""), Source("b", ""), Source("c", "")};
    t.verify = VerifyResult::passed("terraform");
    EXPECT_EQ(receiptText(t), "출처 3건 · terraform 통과 · 이 기기에서 만듦");
    // With no sources the first part is left out instead of reading as a count of zero, and the
    // verdict alone is enough for a receipt.
    t.sources.clear();
    EXPECT_EQ(receiptText(t), "terraform 통과 · 이 기기에서 만듦");
    // The verdict is still set, so this shows that an unfinished turn has no receipt whatever it
    // already knows.
    t.finished = false;
    EXPECT_EQ(receiptText(t), std::nullopt);

    EXPECT_EQ(endNote(t), std::nullopt);
    // The turn is still marked unfinished, so the note follows from the stop itself and does not
    // wait for the end.
    t.stopped = true;
    EXPECT_EQ(endNote(t)->text, "여기서 멈췄어요");
    // The stop flag stays set, so both reasons hold at once and the failure's own text wins over
    // the stop text.
    t.failure = "연결이 끊겼어요";
    EXPECT_EQ(endNote(t)->text, "연결이 끊겼어요");
    EXPECT_TRUE(endNote(t)->failure);
}

// The block's own check and the turn's overall verdict are given different values, a failure and a
// warning, so the result tells which one was used. The own check wins, but while the answer
// streams it is held back until an overall verdict exists. A stopped turn without any verdict
// reads as stopped, and a finished one without any reads as no result.
TEST(AnswerRules, BlockResultWhileStreamingAndFinished) {
    const std::string code = "resource \"x\" \"y\" {}";
    const auto failed = VerifyResult::failed("terraform", "e1\ne2", 2);
    const auto overall = VerifyResult::warning("terraform", "w");
    struct Case {
        const char* name;
        bool finished, stopped, ownCheck;
        std::optional<VerifyResult> verify, want;
        bool failureNote;
    } cases[] = {
        {"streaming, nothing yet", false, false, true, std::nullopt, std::nullopt, false},
        {"streaming, overall known", false, false, true, overall, failed, false},
        {"streaming, overall only", false, false, false, overall, overall, false},
        {"finished, own check", true, false, true, overall, failed, true},
        {"finished, no result", true, false, false, std::nullopt, std::nullopt, false},
        {"stopped, no result", true, true, false, std::nullopt, VerifyResult::stopped(), false},
        {"stopped, overall", true, true, false, overall, overall, false},
    };
    for (const auto& c : cases) {
        Turn t;
        t.finished = c.finished;
        t.stopped = c.stopped;
        t.verify = c.verify;
        // The check is stored for the code without trailing whitespace, while the lookup below
        // passes the same code with two spaces and a newline after it. The match has to ignore
        // that ending, or the rows with an own check would get the overall verdict or none.
        if (c.ownCheck) t.checks.push_back(CodeCheck{code, failed});
        auto r = blockResult(t, code + "  \n");
        EXPECT_EQ(r, c.want) << c.name;
        // A failure note needs both a finished turn and a failed result. The streaming row with
        // the same failed check has none yet, and a warning has none although it carries the
        // message "w".
        EXPECT_EQ(failureMessage(t, r).has_value(), c.failureNote) << c.name;
    }
}

TEST(AnswerRules, BadgesAndCopyGuard) {
    struct Case {
        VerifyResult r;
        std::string label, spoken, symbol, tone;
        bool filled, bordered, dashed, asks;
        // The reason is checked for each row, including those where the guard does not ask, so the
        // text is defined for a passed result too.
        std::string reason;
    } cases[] = {
        {VerifyResult::passed("helm"), "helm 통과", "helm 통과", "checkmark.seal", "positive", true, false, false, false,
         "검사 도구로 확인하지 못했어요. 적용 전에 직접 확인해 주세요."},
        {VerifyResult::fixedAndPassed("helm", 2), "helm 통과 · 2회 고침", "helm 통과 · 2회 고침", "checkmark.seal",
         "positive", true, false, false, false, "검사 도구로 확인하지 못했어요. 적용 전에 직접 확인해 주세요."},
        {VerifyResult::warning("hadolint", "m"), "hadolint 경고", "hadolint 경고", "exclamationmark.circle", "positive",
         false, true, false, false, "검사 도구로 확인하지 못했어요. 적용 전에 직접 확인해 주세요."},
        {VerifyResult::failed("actionlint", "m", 3), "actionlint 실패 · 오류 3개", "실패, actionlint, 오류 3개",
         "exclamationmark.triangle", "negative", true, false, false, true,
         "actionlint를 통과하지 못했어요. 적용 전에 직접 확인해 주세요."},
        {VerifyResult::notVerified("도구 없음"), "검증 못 함 · 도구 없음", "검증 못 함, 도구 없음", "circle", "neutral",
         false, true, true, true, "검사 도구로 확인하지 못했어요. 적용 전에 직접 확인해 주세요."},
        {VerifyResult::stopped(), "멈춤", "여기서 멈췄어요, 검증 안 함", "pause.circle", "neutral", false, true, true,
         true, "답을 멈춰서 검사하지 않았어요. 적용 전에 직접 확인해 주세요."},
    };
    for (const auto& c : cases) {
        auto b = badge(c.r);
        EXPECT_EQ(b.label, c.label);
        // The spoken text is a separate value because the label is made for the eye: for a failure
        // it starts with the outcome and uses commas where the label has a middle dot.
        EXPECT_EQ(b.spoken, c.spoken);
        EXPECT_EQ(b.symbol, c.symbol);
        EXPECT_EQ(b.tone, c.tone) << c.label;
        EXPECT_EQ(std::tuple(b.filled, b.bordered, b.dashed), std::tuple(c.filled, c.bordered, c.dashed)) << c.label;
        EXPECT_EQ(guardAsks(c.r, false), c.asks) << c.label;
        // With the second argument true the guard stays silent even for a failed or stopped
        // result.
        EXPECT_FALSE(guardAsks(c.r, true)) << c.label;
        EXPECT_EQ(guardReason(c.r), c.reason);
    }
    // Code with no result at all is treated like unchecked code, so copying it asks.
    EXPECT_TRUE(guardAsks(std::nullopt, false));
    EXPECT_FALSE(guardAsks(std::nullopt, true));
}

TEST(AnswerRules, InspectorNoteAndDiffRows) {
    EXPECT_EQ(inspectorNote(std::nullopt), std::nullopt);
    // The note tells what was checked, not how it went: a pass, a failure and a warning all mean
    // that the tool ran, so they share one text.
    for (auto r : {VerifyResult::passed("t"), VerifyResult::failed("t", "", 1), VerifyResult::warning("t", "")})
        EXPECT_EQ(inspectorNote(r), "문법과 스키마를 확인했어요. 실제 AWS 계정에 적용한 결과는 아니에요.");
    // The stored reason has no full stop; the note places it after its own sentence and adds one.
    EXPECT_EQ(inspectorNote(VerifyResult::notVerified("미리보기 답이라 검사하지 않았어요")),
              "검사 도구로 확인하지 못했어요. 미리보기 답이라 검사하지 않았어요.");
    EXPECT_EQ(inspectorNote(VerifyResult::stopped()), "답을 멈춰서 검사하지 않았어요.");

    // A removed line starts with the minus sign U+2212, not the ASCII hyphen. An unchanged line
    // gets two spaces so that its text lines up with the marked lines, while a gap has no mark
    // column. Speech replaces the marks with words and says that unchanged lines were left out.
    struct Case {
        text::DiffLine line;
        std::string text, spoken;
    } cases[] = {
        {text::DiffLine(text::DiffLine::Kind::same, "a"), "  a", "a"},
        {text::DiffLine(text::DiffLine::Kind::added, "b"), "+ b", "더한 줄: b"},
        {text::DiffLine(text::DiffLine::Kind::removed, "c"), "\xE2\x88\x92 c", "뺀 줄: c"},
        {text::DiffLine(text::DiffLine::Kind::gap, "\u2026"), "\u2026", "바뀌지 않은 줄 생략"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(diffRowText(c.line), c.text);
        EXPECT_EQ(diffRowSpoken(c.line), c.spoken);
    }
}

TEST(InspectorPresenter, StepsSourcesAndEmptyStates) {
    InspectorPresenter p;
    p.setTurn(std::nullopt);
    EXPECT_FALSE(p.hasTurn());
    Turn t;
    // A default turn differs from no turn: hasTurn becomes true while the note and the steps stay
    // empty.
    p.setTurn(t);
    EXPECT_TRUE(p.hasTurn());
    EXPECT_TRUE(p.note().isEmpty());
    EXPECT_TRUE(p.steps().isEmpty());
    std::string detail;
    // The text is "d1" to "d20", each followed by a newline, so it is longer than a step's detail
    // may be.
    for (int i = 1; i <= 20; ++i) detail.append("d").append(std::to_string(i)).append("\n");
    t.steps.emplace_back(1, "고쳐서 다시 썼어요 · +1 −1줄", detail, VerifyStep::Kind::failed,
                         std::vector<text::DiffLine>{text::DiffLine(text::DiffLine::Kind::gap, "\u2026"),
                                                     text::DiffLine(text::DiffLine::Kind::removed, "old")});
    t.steps.emplace_back(2, "plain", std::nullopt, VerifyStep::Kind::unavailable, std::vector<text::DiffLine>{});
    t.sources = {Source("doc", ""), Source("ref", "detail")};
    p.setTurn(t);
    auto steps = p.steps();
    ASSERT_EQ(steps.size(), 2);
    auto first = steps[0].toMap();
    EXPECT_EQ(first["kind"].toString(), "failed");
    // Thirteen newlines mean that fourteen of the twenty lines are kept, a higher limit than the
    // twelve lines of a failure note.
    EXPECT_EQ(first["detail"].toString().count('\n'), 13);
    auto diff = first["diff"].toList();
    ASSERT_EQ(diff.size(), 2);
    EXPECT_EQ(diff[0].toMap()["text"].toString(), QString::fromUtf8("\u2026"));
    EXPECT_EQ(diff[1].toMap()["text"].toString(), QString::fromUtf8("\u2212 old"));
    // A step without a detail leaves the key out of its map, so a view can test for its presence
    // instead of for an empty string.
    EXPECT_FALSE(steps[1].toMap().contains("detail"));
    EXPECT_EQ(p.sources().size(), 2);
}

// The streaming split equals the whole-text split after every appended piece,
// and rows of the model keep their index (no reset) while the text grows.
TEST(StreamingParts, EqualsWholeSplitAtEveryToken) {
    // The texts hold what makes an incremental split hard: indented fences, a tab before a fence,
    // CRLF line ends, a fence left open at the end, and U+2028 and a no-break space next to
    // backticks. Until its line is complete, such a piece can still turn out to be prose or a
    // fence.
    const std::vector<std::string> answers = {
        "intro\n\n```hcl\nresource \"a\" {}\n```\nafter\n\n  ```\nopen\n",
        "```\n```\n```yaml\nkey: 1\n   ```  \ntext\n```",
        "no fences at all\n\nsecond",
        "\t```sh\r\necho hi\r\n```\r\ntail\n\n\n",
        "text\r\n```\ncode\r\n```\nmore\u2028```x\n\u00a0```\nend",
    };
    // The fixed seed repeats the same cuts on each run, so a failing prefix can be reproduced. The
    // generator is not reseeded between rounds, which gives the twenty rounds different cuts.
    std::mt19937 rng(7);
    for (const auto& a : answers) {
        for (int round = 0; round < 20; ++round) {
            StreamingParts s;
            size_t at = 0;
            while (at < a.size()) {
                // Takes one to five more bytes, capped at the end of the text. The cut counts
                // bytes, so it can fall inside a fence, between CR and LF, or inside a multi-byte
                // character.
                at = std::min(a.size(), at + 1 + rng() % 5);
                ASSERT_EQ(s.update(a.substr(0, at)), AnswerText::parts(a.substr(0, at))) << a.substr(0, at);
            }
            // A replaced text (a revision) starts over.
            ASSERT_EQ(s.update("new"), AnswerText::parts("new"));
        }
    }
}

TEST(TurnPresenter, RowsKeepIdentityWhileTheTextGrows) {
    TurnPresenter p;
    auto* model = p.parts();
    // The spies are connected before the first text is set, so they count the first row as well.
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    Turn t;
    const std::string answer = "Here:\n\n```hcl\nline 1\nline 2\n```\nDone **now**.";
    // One byte at a time shows the model each half-written state, such as one or two backticks of
    // a fence that is not yet complete.
    for (size_t i = 1; i <= answer.size(); ++i) {
        t.text = answer.substr(0, i);
        p.setTurn(t);
    }
    EXPECT_EQ(model->rowCount(), 3);
    // The answer ends as prose, code and prose. Three insertions and no removal mean that each row
    // came once and was then changed in place, and no half-written fence made a row that had to go
    // again.
    EXPECT_EQ(inserted.count(), 3);
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(reset.count(), 0);
    // This plain index is used again after the turn is finished below. That works because the
    // update changes the row's data and neither removes the row nor resets the model.
    auto code = model->index(1);
    EXPECT_EQ(model->data(code, AnswerPartsModel::KindRole).toString(), "code");
    EXPECT_EQ(model->data(code, AnswerPartsModel::CodeRole).toString(), "line 1\nline 2");
    EXPECT_TRUE(model->data(code, AnswerPartsModel::ResultRole).toMap().isEmpty());
    EXPECT_EQ(model->data(model->index(2), AnswerPartsModel::ParagraphsRole).toStringList().value(0),
              "<span style=\"white-space:pre-wrap\">Done <b>now</b>.</span>");

    // The text is unchanged here. Finishing the turn and adding a check must alone be enough to
    // refresh the result and the failure note of the existing code row.
    t.finished = true;
    t.checks.push_back(CodeCheck{"line 1\nline 2", VerifyResult::failed("terraform", "boom", 1)});
    p.setTurn(t);
    EXPECT_EQ(model->data(code, AnswerPartsModel::ResultRole).toMap()["label"].toString(),
              QString::fromUtf8("terraform 실패 · 오류 1개"));
    EXPECT_EQ(model->data(code, AnswerPartsModel::FailureRole).toString(), "boom");

    t.text.clear();  // a revision empties the text
    p.setTurn(t);
    EXPECT_EQ(model->rowCount(), 0);
}
