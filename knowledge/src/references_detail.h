// Helpers shared by the reference builder's source files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ovrane/kit/answer/source.h"
#include "ovrane/kit/text/rx.h"

namespace ovrane::knowledge {

// Where a Latin word ends in a pattern matched against a question: at a word
// boundary, or where Hangul begins, since Korean writes its particles straight
// after a name ("Deployment를", "terraform으로", "S3버킷"). One character of
// look-ahead, so matching stays linear in the question.
inline constexpr std::string_view latinWordEnd = R"((?:\b|(?=\p{Script=Hangul})))";

// `pattern` with every \b that ends a Latin word (one right after an ASCII
// letter or digit, a group's ")" or an optional "?") read as latinWordEnd;
// every other part of the pattern as it is.
std::string latinWordEnds(std::string_view pattern);

// Questions that touch AWS, for the CI/CD context's AWS documents.
const text::Rx& cicdAwsTopic();

// Items first..last of `items` (clamped to its size) joined by `separator`.
std::string joined(const std::vector<std::string>& items, std::string_view separator, size_t first = 0,
                   size_t last = std::string::npos);

// The sources without the later ones of a title already seen, in order.
std::vector<Source> firstSourcePerTitle(const std::vector<Source>& sources);

}  // namespace ovrane::knowledge
