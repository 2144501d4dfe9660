// The line diff of two texts as shown beside a revised answer: the changed
// lines, `context` unchanged lines around each change and one gap line ("…")
// for every stretch left out.
//
// Threads: keeps no state; any number of threads may call it at once. Nothing
// here blocks or throws.
#pragma once

#include "ovrane/kit/text/diff_line.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace ovrane::text::LineDiff {

// Empty when both texts have the same lines. Lines are cut at every LF (a CR
// stays with its line); `context` must not be negative.
std::vector<DiffLine> lines(std::string_view old, std::string_view new_, int64_t context);

}  // namespace ovrane::text::LineDiff
