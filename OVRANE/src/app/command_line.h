// What the program answers on the command line without opening its window:
// --help and --version, as command-line conventions expect (text on standard
// output, status 0). Every other argument is left to Qt and the window.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ovrane::app::CommandLine {

struct Answer {
    std::string text;  // for standard output, ending in a line end
    int status = 0;
};

// For `arguments` (without the program's name): the answer when one of them,
// before a "--", asks for help or the version; none when the window starts.
std::optional<Answer> answer(const std::vector<std::string>& arguments);

}  // namespace ovrane::app::CommandLine
