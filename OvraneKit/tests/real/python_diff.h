// Shared pieces of the differential tests against CPython: texts cross the pipe
// as hexadecimal UTF-8 so that any scalar (line ends, U+001C..U+001F, NUL)
// survives, and a generator of mixed texts from one seed.
#pragma once

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace ovrane::difftest {

inline std::string hex(std::string_view s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * s.size());
    for (unsigned char ch : s) {
        out.push_back(digits[ch >> 4]);
        out.push_back(digits[ch & 15]);
    }
    return out;
}

inline std::string unhex(std::string_view h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
    return out;
}

// Python helpers for the other side of the pipe.
inline const char* pythonPrelude = R"PY(
import sys
def unhex(h): return bytes.fromhex(h).decode('utf-8')
def hx(s): return s.encode('utf-8', 'surrogatepass').hex()
def hxlist(items): return ','.join(hx(x) or '=' for x in items) or '-'
)PY";

// A hex list written by hxlist: "-" is the empty list, "=" an empty item.
inline std::vector<std::string> unhexList(const std::string& field) {
    std::vector<std::string> out;
    if (field == "-") return out;
    std::stringstream in(field);
    std::string item;
    while (std::getline(in, item, ',')) out.push_back(item == "=" ? "" : unhex(item));
    return out;
}

// Every field, empty ones at the end included.
inline std::vector<std::string> splitFields(const std::string& line, char sep = '\t') {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = line.find(sep, start)) != std::string::npos; start = end + 1)
        out.push_back(line.substr(start, end - start));
    out.push_back(line.substr(start));
    return out;
}

// Pieces that mix ASCII, white space of every kind, U+001C..U+001F, line ends,
// combining marks (always after a base, so that no white space carries a mark),
// Hangul syllables and jamo, and emoji sequences.
inline const std::vector<std::string>& textPieces() {
    static const std::vector<std::string> pieces = {
        "a", "b", "Z", "0", "_", "'", "\"", "\\", ".", "-", "x",
        " ", "  ", "\t", "\n", "\r", "\r\n", "\v", "\f", "\x1c", "\x1d", "\x1e", "\x1f",
        "\u0085", "\u00a0", "\u1680", "\u2000", "\u2003", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f",
        "\u3000", "\u180e", "\u200b", "\ufeff", std::string("\0", 1), "\x01", "\x7f",
        "e\u0301", "\u00e9", "a\u0308\u0301", "\u0915\u093f", "o\u0302",
        "가", "한", "글", "\u1112\u1161\u11ab", "\u1100\u1161",
        "\U0001F44D", "\U0001F44D\U0001F3FD", "\U0001F468\u200d\U0001F469\u200d\U0001F467", "\U0001F1F0\U0001F1F7",
        "\u00a9\ufe0f", "\ufffd", "\U0010ffff", "\ue000",
    };
    return pieces;
}

inline std::string mixedText(std::mt19937& rng, size_t maxPieces = 12) {
    const auto& pieces = textPieces();
    std::uniform_int_distribution<size_t> count(0, maxPieces), pick(0, pieces.size() - 1);
    std::string s;
    for (size_t n = count(rng); n > 0; --n) s += pieces[pick(rng)];
    return s;
}

}  // namespace ovrane::difftest
