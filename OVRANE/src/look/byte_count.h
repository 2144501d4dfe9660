// The one way the application writes a byte count for people: decimal units
// as file sizes are shown ("999 bytes", "1 KB", "123.5 MB", "1.23 GB"). Pack
// and download sizes, the update note and every other size use it.
#pragma once

#include <cstdint>
#include <string>

namespace ovrane::app {

// Below 1000: the count and "byte"/"bytes". From 1000 up: KB without decimals,
// MB with one, GB and TB with two, trailing zeros dropped; TB is the largest unit.
std::string byteCountText(std::int64_t bytes);

}  // namespace ovrane::app
