/*
 * Two diff lines are equal when kind and text match, the text through canonEq.
 */
#include "ovrane/kit/diff_line.h"

#include "ovrane/kit/text.h"

namespace ovrane {

bool operator==(const DiffLine& a, const DiffLine& b) { return a.kind == b.kind && text::canonEq(a.text, b.text); }

}  // namespace ovrane
