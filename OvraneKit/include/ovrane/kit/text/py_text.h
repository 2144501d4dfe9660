// Text operations named after Python's str methods. They count in Unicode
// scalars unless a function says otherwise; texts are valid UTF-8.
//
// Threads: the functions keep no state; any number of threads may call them at
// once. Nothing here blocks or throws.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ovrane::text {

// Raw scalar order, no normalisation.
bool pyLess(std::string_view a, std::string_view b);
// The first / last n scalars.
std::string py(std::string_view t, size_t n);
std::string pySuffix(std::string_view t, size_t n);
size_t pyCount(std::string_view t);
// str.split() on characters; U+001C..U+001F do not separate words.
std::vector<std::string> pyWords(std::string_view t);
// The text before the first character that is exactly a line feed.
std::string firstLine(std::string_view t);
// str.splitlines(), breaks dropped.
std::vector<std::string> pyLines(std::string_view t);
std::string pyStrip(std::string_view t);
std::string pyLStrip(std::string_view t, std::string_view chars);
std::string pyRStrip(std::string_view t, std::string_view chars);
// A Python-style list literal of the texts.
std::string pyRepr(const std::vector<std::string>& items);
// repr() of a float: the shortest digits that read back, plain from 1e-4 up to
// below 1e16, else with an exponent; "inf", "-inf", "nan"; "-0.0" keeps its sign.
std::string pyFloatRepr(double v);
// str.isspace() of one scalar: White_Space or U+001C..U+001F.
bool pyIsSpace(char32_t c);

}  // namespace ovrane::text
