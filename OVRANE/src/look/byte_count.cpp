/*
 * Scales a byte count by thousands until it fits a unit, then prints it with that unit's
 * precision.
 */
#include "look/byte_count.h"

#include <charconv>

namespace ovrane::app {

std::string byteCountText(std::int64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    // -1 means not yet divided; counts reaching here are at least 1000, so the loop raises it to 0
    // or more before it indexes units.
    int unit = -1;
    while (value >= 1000 && unit < 3) value /= 1000, ++unit;
    const int decimals = unit == 0 ? 0 : unit == 1 ? 1 : 2;
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    std::string number(buffer, ec == std::errc() ? end : buffer);
    // 2000000000 prints as "2.00" and is cut to "2"; without the point check, "120" KB would
    // become "12".
    if (number.find('.') != std::string::npos) {
        while (number.back() == '0') number.pop_back();
        if (number.back() == '.') number.pop_back();
    }
    return number + " " + units[unit];
}

}  // namespace ovrane::app
