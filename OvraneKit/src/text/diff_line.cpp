/*
 * Compares diff lines by kind and by canonical equivalence of text.
 */
#include "ovrane/kit/text/diff_line.h"

#include "ovrane/kit/text/text.h"

namespace ovrane::text {

bool operator==(const DiffLine& a, const DiffLine& b) { return a.kind == b.kind && text::canonEq(a.text, b.text); }

}  // namespace ovrane::text
