// The byte-count text against GLib's g_format_size (decimal units, as GNOME's
// file manager shows sizes), through Debian's python3 and its GObject bindings.
// Intended differences, kept: the unit is written "KB" where GLib writes "kB";
// the number and unit are parted by a plain space, not a no-break space; KB
// has no decimals, MB one, GB and TB two with trailing zeros dropped, where
// GLib always writes one; TB is the largest unit, where GLib goes on to PB and
// EB. Below 1000 the texts are the same; from 1000 up the unit (as a power of
// 1000) and the value agree within the rounding of the two texts.
#include "look/byte_count.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <sstream>

namespace ovrane::app {
namespace {

struct Reading {
    double value = 0;
    int power = 0;     // of 1000
    int decimals = 0;  // written after the point
};

// "1.5 kB", "1.23 GB" (either space): the number and the unit's power of 1000.
std::optional<Reading> read(const std::string& text) {
    static const std::vector<std::string> units = {"kB", "MB", "GB", "TB", "PB", "EB"};
    std::size_t end = text.find_first_not_of("0123456789.");
    if (end == std::string::npos || end == 0) return std::nullopt;
    Reading r;
    auto [p, ec] = std::from_chars(text.data(), text.data() + end, r.value);
    if (ec != std::errc() || p != text.data() + end) return std::nullopt;
    auto point = text.find('.');
    r.decimals = point != std::string::npos && point < end ? static_cast<int>(end - point - 1) : 0;
    std::string unit = text.substr(text.find_first_not_of(" \xc2\xa0", end));
    if (unit == "KB") unit = "kB";
    for (std::size_t i = 0; i < units.size(); ++i)
        if (units[i] == unit) r.power = static_cast<int>(i) + 1;
    if (r.power == 0) return std::nullopt;
    return r;
}

TEST(ByteCountAgainstGLib, SameUnitAndValueWithinRounding) {
    const std::vector<std::int64_t> sizes = {
        0, 1, 2, 999, 1000, 1001, 1499, 1500, 1999, 2500, 9999, 10000, 99'999, 999'499, 999'999, 1'000'000,
        1'049'999, 1'050'000, 123'456'789, 999'949'999, 999'950'000, 1'000'000'000, 1'234'000'000, 1'235'000'000,
        2'500'000'000, 10'670'000'000, 1'000'000'000'000, 999'000'000'000'000, 1'000'000'000'000'000,
        123'456'789'012'345'678, INT64_MAX};
    std::string input;
    for (auto n : sizes) input += std::to_string(n) + "\n";
    const std::string out = ovrane::testing::python(
        "import sys\n"
        "from gi.repository import GLib\n"
        "for line in sys.stdin:\n"
        "    print(GLib.format_size(int(line)))\n",
        input);
    std::istringstream lines(out);
    for (auto n : sizes) {
        std::string glib;
        ASSERT_TRUE(std::getline(lines, glib)) << "GLib gave no line for " << n;
        const std::string ours = byteCountText(n);
        SCOPED_TRACE(std::to_string(n) + ": ours \"" + ours + "\", GLib \"" + glib + "\"");
        if (n < 1000) {
            EXPECT_EQ(ours, glib);
            continue;
        }
        auto a = read(ours), b = read(glib);
        ASSERT_TRUE(a && b);
        if (n < 1'000'000'000'000'000) {
            EXPECT_EQ(a->power, b->power);
        }
        // Both as bytes; each text is off by at most half its last digit.
        const double ourBytes = a->value * std::pow(1000.0, a->power);
        const double glibBytes = b->value * std::pow(1000.0, b->power);
        const double slack = 0.5 * std::pow(10.0, -a->decimals) * std::pow(1000.0, a->power) +
                             0.5 * std::pow(10.0, -b->decimals) * std::pow(1000.0, b->power);
        EXPECT_LE(std::abs(ourBytes - glibBytes), slack * 1.000001);
        EXPECT_LE(std::abs(ourBytes - static_cast<double>(n)),
                  0.5 * std::pow(10.0, -a->decimals) * std::pow(1000.0, a->power) * 1.000001);
    }
}

}  // namespace
}  // namespace ovrane::app
