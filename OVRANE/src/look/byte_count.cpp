#include "look/byte_count.h"

#include <charconv>

namespace ovrane::app {

namespace {

// `value` with `decimals` places, trailing zeros after the point dropped.
std::string fixed(double value, int decimals) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    std::string number(buffer, ec == std::errc() ? end : buffer);
    if (number.find('.') != std::string::npos) {
        while (number.back() == '0') number.pop_back();
        if (number.back() == '.') number.pop_back();
    }
    return number;
}

}  // namespace

std::string byteCountText(std::int64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    constexpr int largest = 3;
    double value = static_cast<double>(bytes);
    int unit = -1;
    while (value >= 1000 && unit < largest) value /= 1000, ++unit;
    auto decimalsOf = [](int u) { return u == 0 ? 0 : u == 1 ? 1 : 2; };
    std::string number = fixed(value, decimalsOf(unit));
    // A number that rounds up to 1000 is written in the next unit: "1 MB", not "1000 KB".
    if (unit < largest && number.find('.') == std::string::npos && number.size() > 3) {
        ++unit;
        number = fixed(value / 1000, decimalsOf(unit));
    }
    return number + " " + units[unit];
}

}  // namespace ovrane::app
