/*
 * Compares two answer events for equality. Kinds are matched first, then a visit on the left value
 * selects the lambda for its alternative, which reads the same alternative from the right one.
 * Texts are compared by canonical equivalence, so composed and decomposed Hangul count as equal.
 */
#include "ovrane/kit/answer/answer_event.h"

#include "overload.h"
#include "ovrane/kit/text/text.h"

namespace ovrane {

using detail::Overload;
using text::canonEq;

bool operator==(const AnswerEvent& a, const AnswerEvent& b) {
    // Must stay ahead of the visit: the lambdas dereference b.as<...>() untested, relying on both
    // events holding the same alternative.
    if (a.kind() != b.kind()) return false;
    using E = AnswerEvent;
    // A new event alternative needs its own lambda here.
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
