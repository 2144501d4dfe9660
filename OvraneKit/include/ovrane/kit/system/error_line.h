// One line for whoever reads the program's log: "ovrane: <text>" on standard
// error. Every library and the application report to the log through here, so
// that the lines share one form and a later log file receives them in one place.
//
// Threads: any thread; a line is written whole in one call, so lines written
// at once by several threads never interleave.
#pragma once

#include <string_view>

namespace ovrane::sys {

// Writes "ovrane: <text>\n" to standard error; line breaks inside `text`
// become spaces, so that one call stays one line. Never fails.
void errorLine(std::string_view text);

}  // namespace ovrane::sys
