/*
 * Makes a random version 4 UUID in upper-case hexadecimal, four bytes from each draw of the random
 * device.
 */
#include "ovrane/kit/system/uuid.h"

#include <cstdint>
#include <random>

namespace ovrane::sys {

std::string newUUID() {
    std::random_device device;
    std::uint8_t b[16];
    for (int i = 0; i < 16; i += 4) {
        std::uint32_t r = device();
        for (int k = 0; k < 4; ++k) b[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
    }
    // Version and variant bits: 0xab becomes 0x4b here, and 0xff becomes 0xbf below.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        // Gives groups of 8-4-4-4-12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(digits[b[i] >> 4]);
        out.push_back(digits[b[i] & 15]);
    }
    return out;
}

}  // namespace ovrane::sys
