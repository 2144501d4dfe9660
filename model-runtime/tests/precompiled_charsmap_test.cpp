// SentencePiece's compiled character map inside tokenizer.json: a double-array
// trie (darts-clone layout) from byte sequences to replacement texts. The test
// builds a small map itself and checks the normalizer's look-ups through it.
#include "ovrane/runtime/tokenizer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <map>

namespace ovrane::runtime {
namespace {

// A minimal darts-clone builder: each node's children sit at
// (position ^ offset ^ label), its value unit at (position ^ offset).
std::vector<uint32_t> doubleArray(const std::map<std::string, uint32_t>& keys) {
    // An ordinary trie is built first and laid out as an array afterwards, because a node's offset
    // can be chosen only once all its children are known.
    struct Node {
        std::map<uint8_t, int> children;
        std::optional<uint32_t> value;
    };
    std::vector<Node> nodes(1);
    for (const auto& [key, value] : keys) {
        int n = 0;
        // Read as unsigned so that bytes from 0x80 up become labels 128 to 255 instead of negative
        // numbers.
        for (unsigned char c : key) {
            auto it = nodes[size_t(n)].children.find(c);
            if (it == nodes[size_t(n)].children.end()) {
                nodes.push_back({});
                // The node is looked up again by index, since push_back may have moved the
                // vector's storage and left `it` dangling.
                it = nodes[size_t(n)].children.emplace(c, int(nodes.size() - 1)).first;
            }
            n = it->second;
        }
        nodes[size_t(n)].value = value;
    }
    // A fixed array that suits the handful of keys used here; a set too large for it would find no
    // free offset.
    std::vector<uint32_t> units(4096, 0);
    std::vector<bool> used(4096, false);
    used[0] = true;
    std::vector<std::pair<int, uint32_t>> work{{0, 0}};  // node, position
    while (!work.empty()) {
        auto [n, pos] = work.back();
        work.pop_back();
        const Node& node = nodes[size_t(n)];
        if (node.children.empty() && !node.value) continue;
        // Starting at 1 keeps a value unit off its own node's position, since pos ^ 0 is pos.
        uint32_t offset = 1;
        for (;; ++offset) {
            bool free = !node.value || !used[pos ^ offset];
            for (const auto& [label, child] : node.children) free = free && !used[pos ^ offset ^ label];
            // The bound is 3840, or 0xF00. A label changes only the low 8 bits, so children stay
            // below it too.
            if (free && (pos ^ offset) < 4096 - 256) break;
        }
        // The offset sits from bit 10 up and bit 8 says that a value exists. Or-ing keeps the
        // label which the parent stored in the low byte. With this test's map the root takes
        // offset 1, so its unit is 1 << 10 = 1024 and the child for tab (9) lands at 0 ^ 1 ^ 9 =
        // 8.
        units[pos] |= (offset << 10) | (node.value ? (1u << 8) : 0);
        if (node.value) {
            used[pos ^ offset] = true;
            // Bit 31 marks a value unit, so it cannot match a label.
            units[pos ^ offset] = *node.value | (1u << 31);
        }
        for (const auto& [label, child] : node.children) {
            uint32_t at = pos ^ offset ^ label;
            used[at] = true;
            units[at] = label;
            work.push_back({child, at});
        }
    }
    return units;
}

std::string base64(const std::string& bytes) {
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // The uint8_t casts stop high bytes from being sign-extended over the other bits. A lone
        // "f" (0x66) gives 25 and 32, so "Zg==".
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) v |= uint8_t(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
    }
    return out;
}

std::string charsmap(const std::map<std::string, std::string>& mapping) {
    std::string replacements;
    std::map<std::string, uint32_t> keys;
    for (const auto& [from, to] : mapping) {
        // A key's value is the byte offset of its zero-terminated replacement. In key order tab
        // gets 0, and "e" with the accent gets 2, after a space and its terminator.
        keys[from] = uint32_t(replacements.size());
        replacements += to;
        replacements += '\0';
    }
    auto units = doubleArray(keys);
    std::string blob(4, '\0');
    // The trie's size in bytes, 4096 * 4 = 16384, goes first and tells the reader where the
    // replacement texts begin.
    uint32_t size = uint32_t(units.size() * 4);
    std::memcpy(blob.data(), &size, 4);
    blob.append(reinterpret_cast<const char*>(units.data()), units.size() * 4);
    return base64(blob + replacements);
}

TEST(PrecompiledCharsmapTest, ReplacesWhatTheMapNamesAndKeepsTheRest) {
    std::string map = charsmap({{"\xEF\xBD\x86", "f"},            // fullwidth f
                                {"\xEF\xAC\x81", "fi"},           // ligature
                                {"e\xCC\x81", "\xC3\xA9"},        // e + combining acute, one character
                                {"\xE2\x91\xA0", "1"},            // circled one
                                {"\t", " "},
                                {"\xE2\x80\x8B", ""}});           // zero width space removed
    nlohmann::json j = {
        {"normalizer", {{"type", "Precompiled"}, {"precompiled_charsmap", map}}},
        {"pre_tokenizer", nullptr},
        {"decoder", {{"type", "Fuse"}}},
        {"model", {{"type", "Unigram"}, {"unk_id", 0}, {"vocab", nlohmann::json::array({{"<unk>", 0.0}})}}}};
    // Every character below has its own piece, so decoding shows what the
    // normaliser made of the text.
    std::string alphabet = "fi1é 한xyz\xEF\xBD\x87";
    for (size_t i = 0; i < alphabet.size();) {
        // The lead byte gives the UTF-8 length. Three is the longest handled, which covers every
        // character in this alphabet.
        size_t n = (uint8_t(alphabet[i]) < 0x80) ? 1 : (uint8_t(alphabet[i]) < 0xE0) ? 2 : 3;
        j["model"]["vocab"].push_back({alphabet.substr(i, n), -1.0});
        i += n;
    }
    auto t = Tokenizer::fromJSON(j.dump());
    auto roundTrip = [&](const std::string& s) { return t.decode(t.encode(s, false)); };
    EXPECT_EQ(roundTrip("\xEF\xBD\x86x"), "fx");
    EXPECT_EQ(roundTrip("\xEF\xAC\x81\xE2\x91\xA0"), "fi1");
    // Neither "e" nor the accent has a piece of its own, so this passes only if the key is matched
    // across both characters.
    EXPECT_EQ(roundTrip("e\xCC\x81"), "\xC3\xA9");
    // An empty replacement is still a match: the zero width space must vanish, not be kept as
    // unmapped.
    EXPECT_EQ(roundTrip("x\ty\xE2\x80\x8Bz"), "x yz");
    // The last character shares its first two bytes with the mapped fullwidth f, so the look-up
    // goes two steps into the trie before failing and must still leave all three bytes intact.
    EXPECT_EQ(roundTrip("한\xEF\xBD\x87"), "한\xEF\xBD\x87");  // not in the map: unchanged
}

}  // namespace
}  // namespace ovrane::runtime
