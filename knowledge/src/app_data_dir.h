// The application data folder, until the shared platform paths land in OvraneKit:
// $OVRANE_DATA_DIR when set and not empty, else $XDG_DATA_HOME/OVRANE, else
// ~/.local/share/OVRANE.
#pragma once

#include <optional>
#include <string>

namespace ovrane::knowledge::detail {

std::optional<std::string> homeDirectory();
std::optional<std::string> appDataDirectory();

}  // namespace ovrane::knowledge::detail
