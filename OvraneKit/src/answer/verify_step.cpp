/*
 * Compares two verification steps field by field, with title and detail going through canonEq.
 */
#include "ovrane/kit/answer/verify_step.h"

#include "ovrane/kit/text/text.h"

namespace ovrane {

using text::canonEq;

namespace {
bool equalOptional(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    // Here both are present or both absent; an absent detail differs from an empty one.
    return !a || canonEq(*a, *b);
}
}  // namespace

bool operator==(const VerifyStep& a, const VerifyStep& b) {
    return a.id == b.id && canonEq(a.title, b.title) && equalOptional(a.detail, b.detail) && a.kind == b.kind &&
           a.diff == b.diff;
}

}  // namespace ovrane
