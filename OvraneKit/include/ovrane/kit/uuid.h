// Fresh random (version 4) UUIDs in their standard 36-character upper-case text
// form, for names of scratch and replaced folders that must never collide.
#pragma once

#include <string>

namespace ovrane {

std::string newUUID();

}  // namespace ovrane
