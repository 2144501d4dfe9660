// Fresh random (version 4) UUIDs in their standard 36-character upper-case text
// form, for names of scratch and replaced folders that must never collide.
//
// Threads: safe from any thread. Reads the system's random source; throws
// std::runtime_error only when there is none.
#pragma once

#include <string>

namespace ovrane::sys {

std::string newUUID();

}  // namespace ovrane::sys
