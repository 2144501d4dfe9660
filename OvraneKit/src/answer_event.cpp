/*
 * Implements the values that an answer's event stream is made of: stage names, check outcomes with
 * their texts, and equality for steps, sources, exchanges and the events themselves. An event
 * comparison first matches the kinds, then hands the payload down to the operators defined above
 * it. Text is compared through canonEq throughout, and the hash of Source uses canonHash to agree
 * with that. Variants are taken apart with std::visit and a local Overload helper.
 */
#include "ovrane/kit/answer_event.h"

#include "ovrane/kit/diff_line.h"
#include "ovrane/kit/exchange.h"
#include "ovrane/kit/source.h"
#include "ovrane/kit/text.h"
#include "ovrane/kit/verify_result.h"
#include "ovrane/kit/verify_step.h"

#include <charconv>

namespace ovrane {

using text::canonEq;

// --- AnswerStage ---------------------------------------------------------------

namespace {
// Both tables are indexed by the stage's case value, so their order must follow the cases and a
// new case needs an entry in each. Index 2, for example, is "write" in one and "답 쓰는 중" in the
// other.
constexpr std::string_view stageRaw[] = {"load", "search", "write", "verify"};
constexpr std::string_view stageName[] = {"기다리는 중", "출처 찾는 중", "답 쓰는 중", "검증하는 중"};
}  // namespace

// Inverse of raw(): tries the cases in turn and returns the one whose table entry equals the text
// exactly. "Write" with a capital or an empty string matches nothing and gives nullopt.
std::optional<AnswerStage> AnswerStage::fromRaw(std::string_view raw) {
    for (auto c : allCases)
        if (stageRaw[c] == raw) return AnswerStage(c);
    return std::nullopt;
}

std::string_view AnswerStage::raw() const { return stageRaw[case_]; }
std::string_view AnswerStage::name() const { return stageName[case_]; }

// --- VerifyResult --------------------------------------------------------------

namespace {

// The 24 bytes cover the sign and 19 digits of the widest int64_t, so the result of to_chars needs
// no error check.
std::string decimal(int64_t n) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    return std::string(buf, r.ptr);
}

// Merges several lambdas into one callable by inheriting from each; the using line brings their
// call operators into one overload set, from which std::visit picks by the alternative's type.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
// Spelled out for compilers without aggregate deduction (clang 14).
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

// The message of a warning or failure is not part of the text; of a failure only the error count
// appears, so 3 errors from gh read "gh 실패 · 오류 3개".
std::string VerifyResult::label() const {
    return std::visit(Overload{
                          [](const Passed& c) { return c.tool + " 통과"; },
                          [](const FixedAndPassed& c) { return c.tool + " 통과 · " + decimal(c.fixes) + "회 고침"; },
                          [](const Warning& c) { return c.tool + " 경고"; },
                          [](const Failed& c) { return c.tool + " 실패 · 오류 " + decimal(c.errors) + "개"; },
                          [](const NotVerified& c) {
                              // The std::string in the first branch gives both branches of the
                              // conditional the same type.
                              return c.reason.empty() ? std::string("검증 못 함") : "검증 못 함 · " + c.reason;
                          },
                          [](const Stopped&) { return std::string("멈춤"); },
                      },
                      value_);
}

// A stopped check says here that nothing was verified, which label() leaves out; the reason of an
// unverified one is dropped.
std::string VerifyResult::receipt() const {
    return std::visit(Overload{
                          [](const Passed& c) { return c.tool + " 통과"; },
                          [](const FixedAndPassed& c) { return decimal(c.fixes) + "회 고쳐서 " + c.tool + " 통과"; },
                          [](const Warning& c) { return c.tool + " 경고"; },
                          [](const Failed& c) { return c.tool + " 실패"; },
                          [](const NotVerified&) { return std::string("검증 못 함"); },
                          [](const Stopped&) { return std::string("멈춤 · 검증 안 함"); },
                      },
                      value_);
}

bool VerifyResult::needsCopyConfirmation() const {
    auto k = kind();
    // The kinds that did not end in a pass or a mere warning; a new kind has to be added here by
    // hand.
    return k == Kind::failed || k == Kind::notVerified || k == Kind::stopped;
}

bool operator==(const VerifyResult& a, const VerifyResult& b) {
    // Guards the unchecked b.as<T>() dereferences below, which need both sides to hold the same
    // alternative.
    if (a.kind() != b.kind()) return false;
    return std::visit(Overload{
                          [&](const VerifyResult::Passed& x) {
                              return canonEq(x.tool, b.as<VerifyResult::Passed>()->tool);
                          },
                          [&](const VerifyResult::FixedAndPassed& x) {
                              auto* y = b.as<VerifyResult::FixedAndPassed>();
                              return canonEq(x.tool, y->tool) && x.fixes == y->fixes;
                          },
                          [&](const VerifyResult::Warning& x) {
                              auto* y = b.as<VerifyResult::Warning>();
                              return canonEq(x.tool, y->tool) && canonEq(x.message, y->message);
                          },
                          [&](const VerifyResult::Failed& x) {
                              auto* y = b.as<VerifyResult::Failed>();
                              return canonEq(x.tool, y->tool) && canonEq(x.message, y->message) &&
                                     x.errors == y->errors;
                          },
                          [&](const VerifyResult::NotVerified& x) {
                              return canonEq(x.reason, b.as<VerifyResult::NotVerified>()->reason);
                          },
                          [](const VerifyResult::Stopped&) { return true; },
                      },
                      a.value_);
}

bool operator==(const CodeCheck& a, const CodeCheck& b) { return canonEq(a.code, b.code) && a.result == b.result; }

// --- records -------------------------------------------------------------------

namespace {
bool equalOptional(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    // Rules out the mixed case, so that testing a alone is enough before both are dereferenced.
    if (a.has_value() != b.has_value()) return false;
    return !a || canonEq(*a, *b);
}
}  // namespace

bool operator==(const VerifyStep& a, const VerifyStep& b) {
    return a.id == b.id && canonEq(a.title, b.title) && equalOptional(a.detail, b.detail) && a.kind == b.kind &&
           a.diff == b.diff;
}

bool operator==(const Source& a, const Source& b) { return canonEq(a.title, b.title) && canonEq(a.detail, b.detail); }

std::string composed(std::string_view s) { return text::nfc(s); }

// The ovrane:: prefix is needed: inside the class the member composed() hides the free function of
// that name. The exchange itself stays unchanged.
Exchange Exchange::composed() const { return Exchange{ovrane::composed(question), ovrane::composed(answer)}; }

bool operator==(const Exchange& a, const Exchange& b) {
    return canonEq(a.question, b.question) && canonEq(a.answer, b.answer);
}

// --- AnswerEvent ---------------------------------------------------------------

bool operator==(const AnswerEvent& a, const AnswerEvent& b) {
    // Different kinds are never equal, and past this line b.as<T>() can be dereferenced in the
    // lambda chosen by a's alternative.
    if (a.kind() != b.kind()) return false;
    using E = AnswerEvent;
    // Sources, steps, checks and results are left to their own operator==, so a change there also
    // changes when events are equal. Seconds are compared exactly, without a tolerance.
    return std::visit(Overload{
                          [&](const E::Stage& x) {
                              auto* y = b.as<E::Stage>();
                              return x.stage == y->stage && canonEq(x.text, y->text);
                          },
                          [&](const E::Sources& x) { return x.sources == b.as<E::Sources>()->sources; },
                          [&](const E::Token& x) { return canonEq(x.text, b.as<E::Token>()->text); },
                          [&](const E::Final& x) { return canonEq(x.text, b.as<E::Final>()->text); },
                          [&](const E::Step& x) { return x.step == b.as<E::Step>()->step; },
                          [&](const E::CodeChecks& x) { return x.checks == b.as<E::CodeChecks>()->checks; },
                          [&](const E::Verified& x) { return x.result == b.as<E::Verified>()->result; },
                          [&](const E::Done& x) { return x.seconds == b.as<E::Done>()->seconds; },
                          [](const E::Revise&) { return true; },
                      },
                      a.value());
}

}  // namespace ovrane

// Must agree with operator== for Source: both fields are hashed with canonHash because equality
// uses canonEq, and a change to one needs the same change to the other.
size_t std::hash<ovrane::Source>::operator()(const ovrane::Source& s) const noexcept {
    size_t h = ovrane::text::canonHash(s.title);
    // Mixing in the shifted h makes the order of the fields count. A plain XOR would give 0 for
    // any source whose title and detail are equal.
    return h ^ (ovrane::text::canonHash(s.detail) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}
