// Helpers shared by the reference builder's source files.
#pragma once

#include <string>
#include <vector>

#include "ovrane/kit/source.h"

namespace ovrane::knowledge {

// The sources without the later ones of a title already seen, in order.
std::vector<Source> firstSourcePerTitle(const std::vector<Source>& sources);

}  // namespace ovrane::knowledge
