/*
 * Pins down the value types of an answer: their labels, their raw names and above all what makes
 * two of them equal. Text inside them compares by canonical equivalence, so many cases pair a
 * decomposed spelling with its composed one, while kinds, numbers and missing fields must match
 * exactly. Static assertions check at compile time that records cannot be built with fields left
 * out.
 */
#include "ovrane/kit/answer/answer_event.h"
#include "ovrane/kit/answer/exchange.h"

#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>
#include <unordered_set>

namespace ovrane {
namespace {

// Records whose fields have no defaults cannot be made with a field left out.
static_assert(!std::is_default_constructible_v<VerifyStep>);
static_assert(!std::is_constructible_v<VerifyStep, int64_t, std::string>);
// Only the diff is missing here, and that alone must prevent construction; a step without changes
// has to pass an empty one explicitly.
static_assert(!std::is_constructible_v<VerifyStep, int64_t, std::string, std::optional<std::string>, VerifyStep::Kind>);
static_assert(!std::is_default_constructible_v<Source>);
static_assert(!std::is_constructible_v<Source, std::string>);
static_assert(!std::is_default_constructible_v<Exchange>);
static_assert(!std::is_constructible_v<Exchange, std::string>);

TEST(AnswerStage, RawValuesAndLabels) {
    struct Row {
        AnswerStage stage;
        const char* raw;
        const char* name;
    } rows[] = {
        {AnswerStage::load, "load", "기다리는 중"},
        {AnswerStage::search, "search", "출처 찾는 중"},
        {AnswerStage::write, "write", "답 쓰는 중"},
        {AnswerStage::verify, "verify", "검증하는 중"},
    };
    // Each row is checked in both directions, so a raw value has to lead back to the stage it came
    // from.
    for (const auto& r : rows) {
        EXPECT_EQ(r.stage.raw(), r.raw);
        EXPECT_EQ(r.stage.name(), r.name);
        EXPECT_EQ(AnswerStage::fromRaw(r.raw), r.stage);
    }
    // Lookup is exact: other case, an empty string and a trailing space all find no stage.
    for (const char* bad : {"Load", "", "verify ", "VERIFY"}) EXPECT_FALSE(AnswerStage::fromRaw(bad)) << bad;
}

// Covers each outcome with its label, its shorter receipt and whether copying asks first. Counts
// print plainly, without grouping, and negative ones keep their sign; INT64_MIN is included
// because negating it to format it would overflow. An empty reason drops the separator after "검증 못
// 함", but a reason of two spaces is kept as it is.
TEST(VerifyResult, LabelsReceiptsAndCopyConfirmation) {
    struct Row {
        VerifyResult result;
        const char* label;
        const char* receipt;
        bool confirm;
    } rows[] = {
        {VerifyResult::passed("kubeconform"), "kubeconform 통과", "kubeconform 통과", false},
        {VerifyResult::fixedAndPassed("terraform validate", 1), "terraform validate 통과 · 1회 고침",
         "1회 고쳐서 terraform validate 통과", false},
        {VerifyResult::fixedAndPassed("t", -12), "t 통과 · -12회 고침", "-12회 고쳐서 t 통과", false},
        {VerifyResult::fixedAndPassed("t", INT64_MIN), "t 통과 · -9223372036854775808회 고침",
         "-9223372036854775808회 고쳐서 t 통과", false},
        {VerifyResult::warning("hadolint", "DL3008 pin versions"), "hadolint 경고", "hadolint 경고", false},
        {VerifyResult::failed("kubeconform", "missing field", 3), "kubeconform 실패 · 오류 3개", "kubeconform 실패",
         true},
        {VerifyResult::failed("actionlint", "", 1234567), "actionlint 실패 · 오류 1234567개", "actionlint 실패", true},
        {VerifyResult::notVerified(""), "검증 못 함", "검증 못 함", true},
        {VerifyResult::notVerified("미리보기 답이라 검사하지 않았어요"), "검증 못 함 · 미리보기 답이라 검사하지 않았어요",
         "검증 못 함", true},
        {VerifyResult::notVerified("  "), "검증 못 함 ·   ", "검증 못 함", true},
        {VerifyResult::stopped(), "멈춤", "멈춤 · 검증 안 함", true},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.result.label(), r.label);
        EXPECT_EQ(r.result.receipt(), r.receipt);
        // Failed, unverified and stopped results ask for confirmation; a warning does not. The
        // label is printed on failure to show which row broke.
        EXPECT_EQ(r.result.needsCopyConfirmation(), r.confirm) << r.label;
    }
}

// A Hangul syllable typed as its three conjoining jamo.
const std::string han = "\u1112\u1161\u11AB";  // 한
// The same syllable as the single code point U+D55C, so its bytes differ from those of han
// although the text is equivalent.
const std::string hanComposed = "한";

TEST(VerifyResult, EqualityByCaseAndCanonicalPayload) {
    EXPECT_EQ(VerifyResult::passed(han), VerifyResult::passed(hanComposed));
    // The tool name is the same, so the difference has to come from the case.
    EXPECT_NE(VerifyResult::passed("a"), VerifyResult::warning("a", ""));
    EXPECT_NE(VerifyResult::failed("t", "m", 1), VerifyResult::failed("t", "m", 2));
    // Canonical equivalence does not fold letter case.
    EXPECT_NE(VerifyResult::failed("t", "m", 1), VerifyResult::failed("t", "M", 1));
    EXPECT_EQ(VerifyResult::warning("t", "e\u0301"), VerifyResult::warning("t", "\u00e9"));
    EXPECT_NE(VerifyResult::fixedAndPassed("t", 1), VerifyResult::passed("t"));
    EXPECT_EQ(VerifyResult::stopped(), VerifyResult::stopped());
    // A reason is compared without trimming, so a single space is not the same as none.
    EXPECT_NE(VerifyResult::notVerified(""), VerifyResult::notVerified(" "));
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((CodeCheck{han, VerifyResult::stopped()}), (CodeCheck{hanComposed, VerifyResult::stopped()}));
    EXPECT_NE((CodeCheck{"x", VerifyResult::stopped()}), (CodeCheck{"x", VerifyResult::notVerified("")}));
}

TEST(VerifyStep, MissingDetailDiffersFromEmptyAndDiffsCompareByLine) {
    using K = VerifyStep::Kind;
    VerifyStep base{1, "초안을 썼어요", std::nullopt, K::info, {}};
    VerifyStep empty = base;
    // The base has no detail at all, and this copy has an empty one; equality must keep the two
    // apart.
    empty.detail = "";
    EXPECT_NE(base, empty);
    EXPECT_EQ(base, base);

    VerifyStep withDiff = base;
    // The added line is decomposed here and composed in the other step, which shows that the text
    // of diff lines compares canonically too.
    withDiff.diff = {text::DiffLine(text::DiffLine::Kind::removed, "a"), text::DiffLine(text::DiffLine::Kind::added, han)};
    VerifyStep sameDiff = base;
    sameDiff.diff = {text::DiffLine(text::DiffLine::Kind::removed, "a"), text::DiffLine(text::DiffLine::Kind::added, hanComposed)};
    EXPECT_EQ(withDiff, sameDiff);
    // Only the kind of the last line changes, so a comparison of texts alone would wrongly pass as
    // equal.
    sameDiff.diff.back().kind = text::DiffLine::Kind::same;
    EXPECT_NE(withDiff, sameDiff);
    EXPECT_NE(base, withDiff);

    VerifyStep otherKind = base;
    otherKind.kind = K::unavailable;
    EXPECT_NE(base, otherKind);
    // Every other field is copied from the base, which leaves the id as the only possible
    // difference.
    VerifyStep otherId = base;
    otherId.id = 2;
    EXPECT_NE(base, otherId);
}

TEST(Source, EqualityCoversBothFieldsIdentityIsTheTitle) {
    Source a{"aws_s3_bucket", "Terraform AWS provider"};
    // Shares its title with the first source but not its description, so the two have one identity
    // without being equal.
    Source b{"aws_s3_bucket", "다른 설명"};
    EXPECT_NE(a, b);
    EXPECT_EQ(a.id(), b.id());
    EXPECT_EQ((Source{han, "d"}), (Source{hanComposed, "d"}));
    // The two spellings of one title collapse into one entry, while a and b both stay, which makes
    // three of four. This needs the hash to agree for equivalent spellings, not just the equality.
    std::unordered_set<Source> set{Source{han, "d"}, Source{hanComposed, "d"}, a, b};
    EXPECT_EQ(set.size(), 3u);
}

TEST(Exchange, ComposedAndCanonicalEquality) {
    // Both fields start out decomposed, so composed() has to change the question as well as the
    // answer.
    Exchange e{han + "국", "e\u0301"};
    EXPECT_EQ(e, (Exchange{"한국", "\u00e9"}));
    Exchange c = e.composed();
    // Checks the fields themselves, since comparing whole exchanges would accept the decomposed
    // spelling as well.
    EXPECT_EQ(c.question, "한국");
    EXPECT_EQ(c.answer, "\u00e9");
    EXPECT_EQ(composed(han), hanComposed);
    // Dropping the accent changes the text, unlike spelling it differently.
    EXPECT_NE(e, (Exchange{"한국", "e"}));
}

TEST(AnswerEvent, EqualityByCaseAndPayload) {
    EXPECT_EQ(AnswerEvent::done(1.5), AnswerEvent::done(1.5));
    EXPECT_NE(AnswerEvent::done(1.5), AnswerEvent::done(2));
    AnswerEvent nan = AnswerEvent::done(std::nan(""));
    // NaN is unequal to itself, and an event carrying it follows suit. The operator is called
    // directly because the test is about its false result.
    EXPECT_FALSE(nan == nan);
    EXPECT_EQ(AnswerEvent::token(han), AnswerEvent::token(hanComposed));
    // Equal text in another kind of event is still a different event.
    EXPECT_NE(AnswerEvent::token("a"), AnswerEvent::final("a"));
    // The text is the same in both, so the stage must take part in the comparison.
    EXPECT_NE(AnswerEvent::stage(AnswerStage::write, "x"), AnswerEvent::stage(AnswerStage::verify, "x"));
    EXPECT_EQ(AnswerEvent::revise(), AnswerEvent::revise());
    EXPECT_EQ(AnswerEvent::sources({Source{"a", han}}), AnswerEvent::sources({Source{"a", hanComposed}}));
    // A source with an empty description still counts as an entry, unlike an empty list.
    EXPECT_NE(AnswerEvent::sources({Source{"a", ""}}), AnswerEvent::sources({}));
    EXPECT_EQ(AnswerEvent::verified(VerifyResult::stopped()), AnswerEvent::verified(VerifyResult::stopped()));
    EXPECT_NE(AnswerEvent::codeChecks({}), AnswerEvent::verified(VerifyResult::stopped()));
    EXPECT_EQ(AnswerEvent::final("x").kind(), AnswerEvent::Kind::final);
}

}  // namespace
}  // namespace ovrane
