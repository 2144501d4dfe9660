/*
 * Turns the outcome of a check into Korean display text, tells which outcomes need a confirmation
 * before copying, and compares outcomes. The texts come from std::visit over value_, so an
 * alternative without a lambda of its own stops the build. Equality looks at kind() before it
 * looks at the payload, and CodeCheck equality builds on it.
 */
#include "ovrane/kit/answer/verify_result.h"

#include "overload.h"
#include "ovrane/kit/text/text.h"

#include <charconv>

namespace ovrane {

using detail::Overload;
using text::canonEq;

namespace {

// The longest int64_t, -9223372036854775808, takes 20 characters, so 24 are enough. to_chars
// writes no terminating zero, hence the end taken from r.ptr.
std::string decimal(int64_t n) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    return std::string(buf, r.ptr);
}

}  // namespace

std::string VerifyResult::label() const {
    return std::visit(Overload{
                          [](const Passed& c) { return c.tool + " 통과"; },
                          [](const FixedAndPassed& c) { return c.tool + " 통과 · " + decimal(c.fixes) + "회 고침"; },
                          [](const Warning& c) { return c.tool + " 경고"; },
                          [](const Failed& c) { return c.tool + " 실패 · 오류 " + decimal(c.errors) + "개"; },
                          [](const NotVerified& c) {
                              // An empty reason drops the separator as well, so the text does not
                              // end in " · ".
                              return c.reason.empty() ? std::string("검증 못 함") : "검증 못 함 · " + c.reason;
                          },
                          [](const Stopped&) { return std::string("멈춤"); },
                      },
                      value_);
}

// Leaves out the error count and the reason that label() shows, and puts the fixes first: helm
// with 2 fixes gives "2회 고쳐서 helm 통과" here and "helm 통과 · 2회 고침" there.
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
    // Warnings need no confirmation. Unlike the visits, this line still compiles when a kind is
    // added, and the new kind then counts as needing none.
    return k == Kind::failed || k == Kind::notVerified || k == Kind::stopped;
}

bool operator==(const VerifyResult& a, const VerifyResult& b) {
    // Must come first: the lambdas dereference b.as<T>() without a check, relying on b holding the
    // same alternative as a.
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

}  // namespace ovrane
