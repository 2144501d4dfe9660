/*
 * Turns the components of a tokenizer.json into objects that run them: text normalizers,
 * pre-tokenizers, token decoders and id post-processors. The four factories at the end pick a
 * struct by the component's "type" and fill in its settings; bad input ends in fail, which throws
 * Tokenizer::Failure. Every stage rewrites its argument in place, so a Sequence can run its parts
 * in order, each working on what the one before left. Pre-tokenizers that cut text go through
 * splitAll and splitPiece, fed with byte spans from a pattern or a character test. Byte-level
 * splitting and decoding share one byte-to-character table, built on first use.
 */
#include "tokenizer_parts.h"

#include "folder/folder_json.h"
#include "ovrane/kit/text/text.h"

#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <cstring>
#include <functional>

namespace ovrane::runtime::tok {

// The checks below rely on this throwing: the lines after a failed test go on to use the iterator
// or value that was tested.
void fail(const std::string& what) { throw Tokenizer::Failure("tokenizer.json: " + what); }

namespace {

// ICU's time limit for one search of a pattern from tokenizer.json (about a
// millisecond per unit): a pattern that backtracks without end fails the
// encoding instead of hanging it.
constexpr int32_t patternTimeLimit = 2000;

// A null component has to be handled before this call, as the factories do, since null is not an
// object and fails here.
std::string typeOf(const json& j) {
    if (!j.is_object()) fail("component is not an object");
    auto t = j.find("type");
    if (t == j.end() || !t->is_string()) fail("component without a type");
    return t->get<std::string>();
}

// Checks presence only, so a member holding null is returned as it is. The reference points into
// `j`, which has to outlive it.
const json& member(const json& j, const char* name) {
    auto it = j.find(name);
    if (it == j.end()) fail(std::string("missing member \"") + name + "\"");
    return *it;
}

// Absent and null count the same. Without a fallback the member is required; a value of the wrong
// type fails even when there is a fallback.
std::string stringMember(const json& j, const char* name, std::optional<std::string> fallback = std::nullopt) {
    auto it = j.find(name);
    if (it == j.end() || it->is_null()) {
        if (fallback) return *fallback;
        fail(std::string("missing text \"") + name + "\"");
    }
    if (!it->is_string()) fail(std::string("\"") + name + "\" is not a text");
    return it->get<std::string>();
}

// As with stringMember, null means the fallback, while a value such as 1 or "true" is an error and
// is not converted.
bool boolMember(const json& j, const char* name, bool fallback) {
    auto it = j.find(name);
    if (it == j.end() || it->is_null()) return fallback;
    if (!it->is_boolean()) fail(std::string("\"") + name + "\" is not true or false");
    return it->get<bool>();
}

// Replaces from left to right without looking again at inserted text: "aaa" with "aa" replaced by
// "b" gives "ba".
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
    std::string out;
    // An empty `from` is found at `pos` itself, which would then never advance, so the loop below
    // would not end.
    if (from.empty()) return std::string(s);
    size_t pos = 0;
    for (;;) {
        size_t hit = s.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(s.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
    out.append(s.substr(pos));
    return out;
}

// The spans have to be sorted and must not overlap: with a start before `pos`, `a - pos` would
// wrap around to a huge length.
std::string replaceSpans(std::string_view s, const Spans& spans, std::string_view with) {
    std::string out;
    size_t pos = 0;
    for (auto [a, b] : spans) {
        out.append(s.substr(pos, a - pos));
        out.append(with);
        pos = b;
    }
    out.append(s.substr(pos));
    return out;
}

// Spans of every scalar for which `pred` holds.
Spans scalarSpans(std::string_view s, const std::function<bool(char32_t)>& pred) {
    Spans out;
    for (size_t i = 0; i < s.size();) {
        size_t start = i;
        char32_t c = text::decodeNext(s, i);
        // Neighbouring matches are not joined: for digits, "12" gives the spans 0-1 and 1-2, and
        // the split behaviour decides whether they share a piece.
        if (pred(c)) out.emplace_back(start, i);
    }
    return out;
}

// ASCII goes by ispunct, which also takes symbols such as "$" and "+". Beyond ASCII only the
// Unicode P categories count, so the euro sign, a currency symbol, is not punctuation.
bool isPunctuation(char32_t c) {
    if (c < 0x80) return std::ispunct(int(c)) != 0;
    return (U_GET_GC_MASK(UChar32(c)) & U_GC_P_MASK) != 0;
}

// Takes letter numbers and other numbers besides decimal digits, so a Roman numeral character or a
// one-half sign counts too.
bool isNumeric(char32_t c) { return (U_GET_GC_MASK(UChar32(c)) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0; }

// --- splitting with the format's delimiter behaviours ---------------------------

enum class Behavior { removed, isolated, mergedWithPrevious, mergedWithNext, contiguous };

// The names are case-sensitive. A value that is not text becomes an empty string here, matches
// none of them and reaches the failure at the end.
Behavior behaviorFromJSON(const json& j, const char* name, Behavior fallback) {
    auto it = j.find(name);
    if (it == j.end() || it->is_null()) return fallback;
    std::string b = it->is_string() ? it->get<std::string>() : "";
    if (b == "Removed") return Behavior::removed;
    if (b == "Isolated") return Behavior::isolated;
    if (b == "MergedWithPrevious") return Behavior::mergedWithPrevious;
    if (b == "MergedWithNext") return Behavior::mergedWithNext;
    if (b == "Contiguous") return Behavior::contiguous;
    fail("unknown split behavior " + quoteShort(*it));
}

// Cuts one piece at `matches` (sorted, non-overlapping) with `behavior`.
void splitPiece(const Piece& piece, const Spans& found, Behavior behavior, bool invert, std::vector<Piece>& out) {
    const std::string& s = piece.text;
    struct Seg {
        size_t a, b;
        bool match;
    };
    // The segments cover the piece from start to end without gaps, in order. The examples below
    // cut "a--b" with each "-" as a match, so the segments are "a", "-", "-", "b".
    std::vector<Seg> segs;
    size_t pos = 0;
    for (auto [a, b] : found) {
        if (a > pos) segs.push_back({pos, a, false});
        segs.push_back({a, b, true});
        pos = b;
    }
    if (pos < s.size()) segs.push_back({pos, s.size(), false});
    // Swapping the marks after cutting lets a pattern describe the text to keep: with `removed`,
    // the matches then survive and the gaps are dropped.
    if (invert)
        for (auto& seg : segs) seg.match = !seg.match;

    std::vector<std::pair<size_t, size_t>> parts;
    switch (behavior) {
        // "a--b" gives "a", "b".
        case Behavior::removed:
            for (auto& seg : segs)
                if (!seg.match) parts.emplace_back(seg.a, seg.b);
            break;
        // "a--b" gives "a", "-", "-", "b".
        case Behavior::isolated:
            for (auto& seg : segs) parts.emplace_back(seg.a, seg.b);
            break;
        // "a--b" gives "a-", "-", "b": only the first match of a run joins the text before it.
        case Behavior::mergedWithPrevious: {
            bool previousMatch = false;
            for (auto& seg : segs) {
                // A match at the very start has no part to join and becomes a part of its own.
                if (seg.match && !previousMatch && !parts.empty())
                    parts.back().second = seg.b;
                else
                    parts.emplace_back(seg.a, seg.b);
                previousMatch = seg.match;
            }
            break;
        }
        // "a--b" gives "a", "-", "-b". This is the previous case walked from the back, so a match
        // joins the part that follows it in the text.
        case Behavior::mergedWithNext: {
            bool previousMatch = false;
            for (auto it = segs.rbegin(); it != segs.rend(); ++it) {
                if (it->match && !previousMatch && !parts.empty())
                    parts.back().first = it->a;
                else
                    parts.emplace_back(it->a, it->b);
                previousMatch = it->match;
            }
            // The walk collected the parts last to first, and pieces have to come out in text
            // order.
            std::reverse(parts.begin(), parts.end());
            break;
        }
        // "a--b" gives "a", "--", "b": a run of matches becomes one part, and text between matches
        // is never joined to it.
        case Behavior::contiguous: {
            bool previousMatch = false;
            for (auto& seg : segs) {
                if (seg.match && previousMatch && !parts.empty())
                    parts.back().second = seg.b;
                else
                    parts.emplace_back(seg.a, seg.b);
                previousMatch = seg.match;
            }
            break;
        }
    }
    // Empty parts, which a pattern matching nothing can produce, are dropped. The atStart mark
    // passes only to a part that begins at byte 0, so if a leading match is removed, no part of
    // this piece carries it.
    for (auto [a, b] : parts)
        if (b > a) out.push_back({s.substr(a, b - a), piece.atStart && a == 0});
}

// Pieces are searched one at a time, so a match cannot reach across a cut made earlier. `pieces`
// is replaced at the very end, so it stays as it was if the finder throws.
void splitAll(std::vector<Piece>& pieces, const std::function<Spans(std::string_view)>& finder, Behavior behavior,
              bool invert) {
    std::vector<Piece> out;
    out.reserve(pieces.size());
    for (const auto& p : pieces) splitPiece(p, finder(p.text), behavior, invert, out);
    pieces = std::move(out);
}

// --- normalizers -------------------------------------------------------------------

struct Unicode : Normalizer {
    // Points to an instance owned by ICU, which must not be deleted.
    const icu::Normalizer2* form;
    // Any name other than the first three ends up as NFKD, so callers have to check the type
    // beforehand, as makeNormalizer does.
    explicit Unicode(const std::string& type) {
        UErrorCode status = U_ZERO_ERROR;
        if (type == "NFC") form = icu::Normalizer2::getNFCInstance(status);
        else if (type == "NFD") form = icu::Normalizer2::getNFDInstance(status);
        else if (type == "NFKC") form = icu::Normalizer2::getNFKCInstance(status);
        else form = icu::Normalizer2::getNFKDInstance(status);
        if (U_FAILURE(status)) fail("ICU normalizer unavailable");
    }
    void normalize(std::string& s) const override {
        // ASCII text is the same in all four forms, so the conversion to UTF-16 and back can be
        // skipped.
        if (text::isAscii(s)) return;
        UErrorCode status = U_ZERO_ERROR;
        auto u = icu::UnicodeString::fromUTF8(s);
        if (form->isNormalized(u, status) && U_SUCCESS(status)) return;
        // ICU calls do nothing when handed a status that already holds an error, so a failed check
        // above must not leak into this call.
        status = U_ZERO_ERROR;
        auto n = form->normalize(u, status);
        // On an ICU error the text is kept as it came, which is why `s` is not cleared before this
        // point.
        if (U_FAILURE(status)) return;
        // toUTF8String appends to its argument, so the old text has to go first.
        s.clear();
        n.toUTF8String(s);
    }
};

struct Lowercase : Normalizer {
    void normalize(std::string& s) const override {
        // Character by character, as the format's reference does (no final-sigma rule).
        std::string out;
        out.reserve(s.size());
        for (size_t i = 0; i < s.size();) {
            size_t start = i;
            char32_t c = text::decodeNext(s, i);
            if (c < 0x80) out += char(std::tolower(int(c)));
            else out += text::lower(std::string_view(s).substr(start, i - start));
        }
        s = std::move(out);
    }
};

struct Strip : Normalizer {
    bool left, right;
    void normalize(std::string& s) const override {
        // With neither side set this picks `trailing`, so the return on the next line has to stay
        // ahead of the trim.
        auto ends = left && right ? text::TrimEnds::both : left ? text::TrimEnds::leading : text::TrimEnds::trailing;
        if (!left && !right) return;
        s = std::string(text::trimIf(s, text::isWhiteSpaceOrLineEnd, ends));
    }
};

// Drops nonspacing marks that stand as characters of their own. A precomposed "é" is one letter
// and passes unchanged unless an NFD or NFKD step has split it before.
struct StripAccents : Normalizer {
    void normalize(std::string& s) const override {
        std::string out;
        for (size_t i = 0; i < s.size();) {
            char32_t c = text::decodeNext(s, i);
            if (u_charType(UChar32(c)) != U_NON_SPACING_MARK) text::appendUtf8(out, c);
        }
        s = std::move(out);
    }
};

struct Replace : Normalizer {
    Pattern pattern;
    std::string content;
    // `content` is inserted literally, so a "$1" in it is plain text and not a reference to a
    // group.
    void normalize(std::string& s) const override { s = replaceSpans(s, pattern.find(s), content); }
};

struct Prepend : Normalizer {
    std::string prefix;
    void normalize(std::string& s) const override {
        // Empty text stays empty, so no lone prefix turns into a token.
        if (!s.empty()) s.insert(0, prefix);
    }
};

// The order of the steps matters: clean up and space out characters first, then strip accents,
// then lowercase the result.
struct Bert : Normalizer {
    bool cleanText, chineseChars, stripAccents, lowercase;
    void normalize(std::string& s) const override {
        std::string out;
        for (size_t i = 0; i < s.size();) {
            char32_t c = text::decodeNext(s, i);
            if (cleanText) {
                if (c == 0 || c == 0xFFFD) continue;
                // Tab, newline and carriage return belong to the control category too. They are
                // exempt here so that they become spaces below; dropping them would join the words
                // on both sides.
                bool control = c != '\t' && c != '\n' && c != '\r' &&
                               (U_GET_GC_MASK(UChar32(c)) & (U_GC_CC_MASK | U_GC_CF_MASK | U_GC_CO_MASK | U_GC_CN_MASK)) != 0;
                if (control) continue;
                if (text::isWhiteSpaceOrLineEnd(c)) c = ' ';
            }
            // These are ranges of Chinese ideographs. Kana and Hangul syllables lie outside them
            // and are not spaced out.
            bool cjk = (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
                       (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) ||
                       (c >= 0x2B920 && c <= 0x2CEAF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
            // The spaces make each ideograph a word of its own for a later split at white space:
            // "ab中" becomes "ab 中 ".
            if (chineseChars && cjk) {
                out += ' ';
                text::appendUtf8(out, c);
                out += ' ';
            } else {
                text::appendUtf8(out, c);
            }
        }
        if (stripAccents) {
            // NFD has to run first: it splits "é" into "e" and a combining accent, which the next
            // step can then drop. The text is not composed again afterwards.
            Unicode("NFD").normalize(out);
            StripAccents().normalize(out);
        }
        if (lowercase) Lowercase().normalize(out);
        s = std::move(out);
    }
};

// SentencePiece's compiled character map: a double-array trie from byte
// sequences to offsets of replacement texts. Every index read from the blob is
// checked against its size.
struct Precompiled : Normalizer {
    // The blob holds a 4-byte trie size, then the trie as 32-bit units, then the replacement
    // texts, each ended by a zero byte.
    std::vector<uint32_t> units;
    std::string replacements;

    explicit Precompiled(const std::string& base64) {
        std::string bytes = decodeBase64(base64);
        if (bytes.size() < 4) fail("precompiled_charsmap is too short");
        uint32_t trieBytes = 0;
        std::memcpy(&trieBytes, bytes.data(), 4);  // little-endian machines only, as the format
        // The subtraction cannot wrap around, because a blob shorter than 4 bytes has already
        // failed.
        if (trieBytes % 4 != 0 || trieBytes > bytes.size() - 4) fail("precompiled_charsmap trie size is wrong");
        units.resize(trieBytes / 4);
        if (trieBytes) std::memcpy(units.data(), bytes.data() + 4, trieBytes);
        replacements = bytes.substr(4 + trieBytes);
    }

    // Stops at the first "=" and drops leftover bits that do not fill a byte. A line break or
    // space is not in the alphabet and fails.
    static std::string decodeBase64(const std::string& in) {
        static const std::array<int8_t, 256> table = [] {
            std::array<int8_t, 256> t{};
            t.fill(-1);
            const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
            for (int i = 0; i < 64; ++i) t[uint8_t(alphabet[i])] = int8_t(i);
            return t;
        }();
        std::string out;
        // The low `bits` bits are still to be written; older ones shift out at the top. For "TW"
        // the values 19 and 22 give 1238 in 12 bits; shifted right by 4 that is 77, the byte "M",
        // and 4 bits wait.
        uint32_t buffer = 0;
        int bits = 0;
        for (char ch : in) {
            if (ch == '=') break;
            int8_t v = table[uint8_t(ch)];
            if (v < 0) fail("precompiled_charsmap is not base64");
            buffer = (buffer << 6) | uint32_t(v);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                out += char((buffer >> bits) & 0xff);
            }
        }
        return out;
    }

    // The replacement of the shortest key that is a prefix of `chunk`.
    std::optional<std::string_view> transform(std::string_view chunk) const {
        // Gives nothing when no key fits, which differs from an empty text, the replacement that
        // deletes. The view points into `replacements` and lives as long as this object.
        if (units.empty()) return std::nullopt;
        // The offset sits in bits 10 and up; bit 9 scales it by 256, since 512 >> 6 is a shift of
        // 8. For 0xE00 the upper bits give 3 and bit 9 is set, so the offset is 768.
        auto offset = [](uint32_t u) { return (u >> 10) << ((u & (1u << 9)) >> 6); };
        size_t node = offset(units[0]);
        for (unsigned char c : chunk) {
            node ^= c;
            if (node >= units.size()) return std::nullopt;
            uint32_t u = units[node];
            // A unit's low byte is the label it expects. The top bit marks a value unit, so
            // keeping it in the comparison stops a value from passing as a label.
            if ((u & (0x80000000u | 0xffu)) != c) return std::nullopt;
            node ^= offset(u);
            // Bit 8 says that a key ends here, and its value unit is at the node just computed.
            // Returning at once is what makes the shortest key win; the rest of `chunk` is not
            // looked at.
            if ((u >> 8) & 1) {
                if (node >= units.size()) return std::nullopt;
                size_t at = units[node] & 0x7fffffffu;
                if (at >= replacements.size()) return std::nullopt;
                size_t end = replacements.find('\0', at);
                // The last text may lack its closing zero byte and then runs to the end of the
                // blob.
                if (end == std::string::npos) end = replacements.size();
                return std::string_view(replacements).substr(at, end - at);
            }
        }
        return std::nullopt;
    }

    void normalize(std::string& s) const override {
        std::string out;
        out.reserve(s.size());
        auto bounds = text::graphemeBoundaries(s);
        // Neighbouring boundaries enclose one grapheme, so the `g + 1` test also covers a list
        // with no boundary or just one.
        for (size_t g = 0; g + 1 < bounds.size(); ++g) {
            std::string_view grapheme = std::string_view(s).substr(bounds[g], bounds[g + 1] - bounds[g]);
            // A short grapheme is tried as a whole first, so a base letter with its combining mark
            // can have a replacement of its own. The replacement stands for the whole grapheme,
            // even if the key covers just its first bytes.
            if (grapheme.size() < 6) {
                if (auto r = transform(grapheme)) {
                    out.append(*r);
                    continue;
                }
            }
            // Longer graphemes, and short ones without a replacement, go character by character;
            // characters the map does not know are copied.
            for (size_t i = 0; i < grapheme.size();) {
                size_t start = i;
                text::decodeNext(grapheme, i);
                auto one = grapheme.substr(start, i - start);
                if (auto r = transform(one)) out.append(*r);
                else out.append(one);
            }
        }
        s = std::move(out);
    }
};

struct NormalizerSequence : Normalizer {
    std::vector<std::unique_ptr<Normalizer>> parts;
    void normalize(std::string& s) const override {
        for (const auto& p : parts) p->normalize(s);
    }
};

// --- pre-tokenizers ----------------------------------------------------------------

const text::Rx& gpt2Pattern() {
    // `\s+(?!\S)` leaves the last space of a run to the word after it: "a  b" gives "a", " ", "
    // b". The object is deliberately never destroyed, so it stays usable while the program exits.
    static const text::Rx& rx = *new text::Rx("'s|'t|'re|'ve|'m|'ll|'d| ?\\p{L}+| ?\\p{N}+| ?[^\\s\\p{L}\\p{N}]+|\\s+(?!\\S)|\\s+", 0);
    return rx;
}

struct ByteLevel : PreTokenizer {
    bool addPrefixSpace, useRegex;
    void split(std::vector<Piece>& pieces) const override {
        // This applies to all pieces, not just the one at the start of the text, and an empty
        // piece becomes a single space.
        if (addPrefixSpace)
            for (auto& p : pieces)
                if (!p.text.starts_with(' ')) p.text = ' ' + p.text;
        // The split has to come before the byte mapping, which replaces spaces and the bytes of
        // non-ASCII letters with other characters that the pattern would read differently.
        if (useRegex) splitAll(pieces, [](std::string_view s) { return regexSpans(gpt2Pattern(), s); }, Behavior::isolated, false);
        for (auto& p : pieces) {
            std::string mapped;
            // Two bytes for each input byte are enough, since the mapped characters all lie below
            // U+0200.
            mapped.reserve(p.text.size() * 2);
            for (unsigned char b : p.text) mapped += byteChar(b);
            p.text = std::move(mapped);
        }
    }
};

// For splitting, `first` marks only a piece that still has atStart; the decoder treats `first` and
// `always` alike.
enum class PrependScheme { always, first, never };

// A text in "prepend_scheme" wins; "add_prefix_space" is read only without one, where true or
// absent means `always` and false means `never`.
PrependScheme prependScheme(const json& j) {
    if (auto it = j.find("prepend_scheme"); it != j.end() && it->is_string()) {
        std::string v = it->get<std::string>();
        if (v == "always") return PrependScheme::always;
        if (v == "first") return PrependScheme::first;
        if (v == "never") return PrependScheme::never;
        fail("unknown prepend_scheme " + v);
    }
    return boolMember(j, "add_prefix_space", true) ? PrependScheme::always : PrependScheme::never;
}

struct Metaspace : PreTokenizer {
    std::string replacement;
    PrependScheme scheme;
    bool splitPieces;
    void split(std::vector<Piece>& pieces) const override {
        for (auto& p : pieces) {
            // With the mark "▁", "a b" becomes "▁a▁b" and is then cut into "▁a" and "▁b", as a
            // mark goes with the text after it.
            p.text = replaceAll(p.text, " ", replacement);
            bool prepend = scheme == PrependScheme::always || (scheme == PrependScheme::first && p.atStart);
            // Testing after the replacement means that a piece with a leading space already has
            // its mark and gets no second one.
            if (prepend && !p.text.starts_with(replacement)) p.text.insert(0, replacement);
        }
        if (splitPieces) {
            auto pattern = Pattern::literal(replacement);
            splitAll(pieces, [&](std::string_view s) { return pattern.find(s); }, Behavior::mergedWithNext, false);
        }
    }
};

struct Split : PreTokenizer {
    Pattern pattern;
    Behavior behavior;
    bool invert;
    void split(std::vector<Piece>& pieces) const override {
        splitAll(pieces, [&](std::string_view s) { return pattern.find(s); }, behavior, invert);
    }
};

// Serves WhitespaceSplit, Digits, Punctuation and both halves of BertPreTokenizer, which differ
// only in the test and the behaviour.
struct ScalarSplit : PreTokenizer {
    std::function<bool(char32_t)> pred;
    Behavior behavior;
    void split(std::vector<Piece>& pieces) const override {
        splitAll(pieces, [&](std::string_view s) { return scalarSpans(s, pred); }, behavior, false);
    }
};

struct Whitespace : PreTokenizer {
    void split(std::vector<Piece>& pieces) const override {
        // The pattern describes what to keep, and inverting with `removed` drops the rest: "Hi,
        // you" gives "Hi", ",", "you".
        static const text::Rx& rx = *new text::Rx("\\w+|[^\\w\\s]+", 0);
        splitAll(pieces, [](std::string_view s) { return regexSpans(rx, s); }, Behavior::removed, true);
    }
};

struct PreTokenizerSequence : PreTokenizer {
    std::vector<std::unique_ptr<PreTokenizer>> parts;
    void split(std::vector<Piece>& pieces) const override {
        for (const auto& p : parts) p->split(pieces);
    }
};

// --- decoders ------------------------------------------------------------------------

struct ByteLevelDecoder : Decoder {
    void decode(std::vector<std::string>& tokens) const override {
        // Bytes are gathered over all tokens before UTF-8 is checked, because one character may be
        // spread over several tokens. The result is a single token, even for an empty list.
        std::string bytes;
        for (const auto& t : tokens) {
            std::string mapped;
            // A token is mapped back whole or not at all: one character outside the byte map, as
            // an added token may contain, and its text is appended unchanged.
            bool all = true;
            for (size_t i = 0; i < t.size();) {
                auto b = charByte(text::decodeNext(t, i));
                if (!b) {
                    all = false;
                    break;
                }
                mapped += char(*b);
            }
            bytes += all ? mapped : t;
        }
        tokens = {text::toValidUtf8(bytes)};
    }
};

struct MetaspaceDecoder : Decoder {
    std::string replacement;
    PrependScheme scheme;
    void decode(std::vector<std::string>& tokens) const override {
        for (size_t i = 0; i < tokens.size(); ++i) {
            tokens[i] = replaceAll(tokens[i], replacement, " ");
            // Takes back the mark that Metaspace puts in front, and at most one space. A text that
            // began with a space got no extra mark, so that space is lost here.
            if (i == 0 && scheme != PrependScheme::never && tokens[i].starts_with(' ')) tokens[i].erase(0, 1);
        }
    }
};

struct ReplaceDecoder : Decoder {
    Pattern pattern;
    std::string content;
    void decode(std::vector<std::string>& tokens) const override {
        // Tokens are searched one at a time, so a match cannot span two of them unless a Fuse ran
        // before.
        for (auto& t : tokens) t = replaceSpans(t, pattern.find(t), content);
    }
};

struct ByteFallback : Decoder {
    void decode(std::vector<std::string>& tokens) const override {
        std::vector<std::string> out;
        // Collects the bytes of consecutive tokens such as "<0xE2>", since a character takes
        // several of them when it is not ASCII.
        std::string pending;
        // A run is judged as a whole: E2 82 AC gives one token "€", but 41 FF gives two
        // replacement characters, the valid "A" included.
        auto flush = [&] {
            if (pending.empty()) return;
            if (text::isValidUtf8(pending)) out.push_back(pending);
            else
                for (size_t i = 0; i < pending.size(); ++i) out.push_back("\xEF\xBF\xBD");
            pending.clear();
        };
        for (auto& t : tokens) {
            auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
            // Both digits are checked here because stoi throws on text that does not start with a
            // number.
            if (t.size() == 6 && t.starts_with("<0x") && t.back() == '>' && hex(t[3]) && hex(t[4])) {
                pending += char(std::stoi(t.substr(3, 2), nullptr, 16));
            } else {
                // The waiting bytes come before this token in the text, so they have to be written
                // first.
                flush();
                out.push_back(std::move(t));
            }
        }
        // Without this, bytes at the end of the list would be lost.
        flush();
        tokens = std::move(out);
    }
};

// The parts after this one see the whole text as one token, so a Strip placed behind it trims the
// ends of the text and not of every token. An empty list becomes one empty token.
struct Fuse : Decoder {
    void decode(std::vector<std::string>& tokens) const override {
        std::string all;
        for (const auto& t : tokens) all += t;
        tokens = {all};
    }
};

struct StripDecoder : Decoder {
    std::string content;
    size_t start, stop;
    void decode(std::vector<std::string>& tokens) const override {
        for (auto& t : tokens) {
            // `start` and `stop` are upper limits: with content " " and start 1, "  a" becomes "
            // a", while "a" is left alone.
            for (size_t n = 0; n < start && !content.empty() && t.starts_with(content); ++n) t.erase(0, content.size());
            for (size_t n = 0; n < stop && !content.empty() && t.ends_with(content); ++n) t.resize(t.size() - content.size());
        }
    }
};

struct BPEDecoder : Decoder {
    std::string suffix;
    void decode(std::vector<std::string>& tokens) const override {
        // The suffix marks the end of a word and turns into a space, except in the last token:
        // "lo", "w</w>", "er</w>" become "lo", "w ", "er".
        for (size_t i = 0; i < tokens.size(); ++i) tokens[i] = replaceAll(tokens[i], suffix, i + 1 == tokens.size() ? "" : " ");
    }
};

struct DecoderSequence : Decoder {
    std::vector<std::unique_ptr<Decoder>> parts;
    void decode(std::vector<std::string>& tokens) const override {
        for (const auto& p : parts) p->decode(tokens);
    }
};

// --- post-processors ---------------------------------------------------------------

struct Template : PostProcessor {
    // Each item: the ids of a special token, or none for the sequence itself.
    std::vector<std::optional<std::vector<int32_t>>> items;
    void process(std::vector<int32_t>& ids) const override {
        // `ids` is read again for every sequence item, so the result is built apart and moved in
        // last. A template without a sequence item drops the incoming ids.
        std::vector<int32_t> out;
        for (const auto& item : items) {
            if (item) out.insert(out.end(), item->begin(), item->end());
            else out.insert(out.end(), ids.begin(), ids.end());
        }
        ids = std::move(out);
    }
};

struct PostSequence : PostProcessor {
    std::vector<std::unique_ptr<PostProcessor>> parts;
    void process(std::vector<int32_t>& ids) const override {
        for (const auto& p : parts) p->process(ids);
    }
};

// Stands for a component type that is supported but leaves the ids alone, so that it is not taken
// for an unknown one.
struct NoPost : PostProcessor {
    void process(std::vector<int32_t>&) const override {}
};

// The token text in the first place is not checked. The id is read with 64 bits so that the range
// test sees it before it is narrowed.
int32_t tokenIdMember(const json& pair, const char* what) {
    if (!pair.is_array() || pair.size() != 2 || !pair[1].is_number_integer()) fail(std::string(what) + " is not [token, id]");
    auto id = pair[1].get<int64_t>();
    if (id < 0 || id > INT32_MAX) fail(std::string(what) + " id out of range");
    return int32_t(id);
}

// A Sequence component: its parts, made by `make`, in order (null parts, such
// as an empty character map, are left out).
template <class Seq, class Make>
std::unique_ptr<Seq> sequenceOf(const json& j, const char* name, Make make) {
    // A list whose parts are all left out gives an empty sequence that changes nothing, not a null
    // pointer.
    auto seq = std::make_unique<Seq>();
    const json& parts = member(j, name);
    if (!parts.is_array()) fail(std::string(name) + " is not a list");
    for (const auto& p : parts)
        if (auto n = make(p)) seq->parts.push_back(std::move(n));
    return seq;
}

}  // namespace

// --- patterns ------------------------------------------------------------------------

Spans regexSpans(const text::Rx& rx, std::string_view s) {
    if (s.empty()) return {};
    try {
        return rx.scalarSpans(s);
    } catch (const text::Rx::TimedOut&) {
        // Translated so that callers meet the same Tokenizer::Failure for a bad file and for a
        // search that ran out of time.
        fail("a split pattern took too long on this text");
    }
}

// Leaves `rx_` unset, which is how find tells a literal from a regular expression.
Pattern Pattern::literal(std::string text) {
    Pattern p;
    p.literal_ = std::move(text);
    return p;
}

Pattern Pattern::fromJSON(const json& j) {
    if (!j.is_object()) fail("pattern is not an object");
    // "String" is tried first and wins if both members are present.
    if (auto s = j.find("String"); s != j.end() && s->is_string()) return literal(s->get<std::string>());
    if (auto r = j.find("Regex"); r != j.end() && r->is_string()) {
        auto compiled = text::Rx::checked(r->get<std::string>(), 0, patternTimeLimit);
        if (auto* error = std::get_if<std::string>(&compiled)) fail("pattern " + quoteShort(*r) + " does not compile: " + *error);
        Pattern p;
        // Copies of the pattern share this one compiled expression, which is const and so cannot
        // be changed through any of them.
        p.rx_ = std::make_shared<const text::Rx>(std::get<text::Rx>(std::move(compiled)));
        return p;
    }
    fail("pattern is neither String nor Regex");
}

Spans Pattern::find(std::string_view s) const {
    if (rx_) return regexSpans(*rx_, s);
    Spans out;
    // An empty literal matches nothing; the search below would otherwise find it at the same place
    // forever.
    if (literal_.empty()) return out;
    // Searching on behind each match keeps the spans sorted and free of overlap, as splitPiece and
    // replaceSpans need: "aa" in "aaa" gives just 0-2.
    for (size_t pos = s.find(literal_); pos != std::string_view::npos; pos = s.find(literal_, pos + literal_.size()))
        out.emplace_back(pos, pos + literal_.size());
    return out;
}

// --- byte map --------------------------------------------------------------------------

namespace {
struct ByteMap {
    std::array<std::string, 256> chars;
    std::array<int16_t, 512> bytes;  // character (below 512) -> byte, or -1
    ByteMap() {
        bytes.fill(-1);
        int extra = 0;
        for (int b = 0; b < 256; ++b) {
            // Visible characters stand for themselves. The other 68 bytes take the code points
            // from 256 on in order: byte 0 becomes U+0100, the space, the 33rd of them, U+0120,
            // and the last U+0143, so 512 entries are enough for the way back.
            bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
            char32_t c = printable ? char32_t(b) : char32_t(256 + extra++);
            chars[size_t(b)] = text::utf8(c);
            bytes[size_t(c)] = int16_t(b);
        }
    }
};
const ByteMap& byteMap() {
    // Built on the first call, which C++ makes thread-safe, so it does not depend on the order in
    // which other statics are set up.
    static const ByteMap map;
    return map;
}
}  // namespace

// The reference points into the shared table and stays valid until the program exits.
const std::string& byteChar(uint8_t b) { return byteMap().chars[b]; }

std::optional<uint8_t> charByte(char32_t c) {
    // The range test has to come first, as it guards the index. A plain space gives nothing,
    // because byte 0x20 is mapped to U+0120 and not to itself.
    if (c >= 512 || byteMap().bytes[c] < 0) return std::nullopt;
    return uint8_t(byteMap().bytes[c]);
}

// --- factories -------------------------------------------------------------------------

std::unique_ptr<Normalizer> makeNormalizer(const json& j) {
    // A null component means that the stage is absent. The other factories do the same, and
    // sequenceOf leaves such parts out.
    if (j.is_null()) return nullptr;
    std::string type = typeOf(j);
    if (type == "NFC" || type == "NFD" || type == "NFKC" || type == "NFKD") return std::make_unique<Unicode>(type);
    if (type == "Lowercase") return std::make_unique<Lowercase>();
    if (type == "Strip") {
        auto s = std::make_unique<Strip>();
        s->left = boolMember(j, "strip_left", true);
        s->right = boolMember(j, "strip_right", true);
        return s;
    }
    if (type == "StripAccents") return std::make_unique<StripAccents>();
    if (type == "Replace") {
        auto r = std::make_unique<Replace>();
        r->pattern = Pattern::fromJSON(member(j, "pattern"));
        r->content = stringMember(j, "content");
        return r;
    }
    if (type == "Prepend") {
        auto p = std::make_unique<Prepend>();
        p->prefix = stringMember(j, "prepend");
        return p;
    }
    if (type == "BertNormalizer") {
        auto b = std::make_unique<Bert>();
        b->cleanText = boolMember(j, "clean_text", true);
        b->chineseChars = boolMember(j, "handle_chinese_chars", true);
        b->lowercase = boolMember(j, "lowercase", true);
        // Must come after `lowercase` is set: if "strip_accents" is absent or null, it follows
        // that value.
        b->stripAccents = boolMember(j, "strip_accents", b->lowercase);
        return b;
    }
    if (type == "Precompiled") {
        auto charsmap = j.find("precompiled_charsmap");
        // Without a character map there is nothing to apply, so the component counts as absent and
        // is not an error.
        if (charsmap == j.end() || charsmap->is_null()) return nullptr;
        if (!charsmap->is_string()) fail("precompiled_charsmap is not a text");
        return std::make_unique<Precompiled>(charsmap->get<std::string>());
    }
    if (type == "Sequence") return sequenceOf<NormalizerSequence>(j, "normalizers", [](const json& p) { return makeNormalizer(p); });
    fail("unsupported normalizer " + quoteShort(type));
}

std::unique_ptr<PreTokenizer> makePreTokenizer(const json& j) {
    if (j.is_null()) return nullptr;
    std::string type = typeOf(j);
    if (type == "ByteLevel") {
        auto b = std::make_unique<ByteLevel>();
        b->addPrefixSpace = boolMember(j, "add_prefix_space", true);
        b->useRegex = boolMember(j, "use_regex", true);
        return b;
    }
    if (type == "Metaspace") {
        auto m = std::make_unique<Metaspace>();
        m->replacement = stringMember(j, "replacement", "▁");
        // An empty mark would delete the spaces, and the pattern made from it would match nothing,
        // so no piece would be cut.
        if (m->replacement.empty()) fail("Metaspace replacement is empty");
        m->scheme = prependScheme(j);
        m->splitPieces = boolMember(j, "split", true);
        return m;
    }
    if (type == "Split") {
        auto s = std::make_unique<Split>();
        s->pattern = Pattern::fromJSON(member(j, "pattern"));
        s->behavior = behaviorFromJSON(j, "behavior", Behavior::removed);
        s->invert = boolMember(j, "invert", false);
        return s;
    }
    if (type == "Whitespace") return std::make_unique<Whitespace>();
    if (type == "WhitespaceSplit") {
        auto s = std::make_unique<ScalarSplit>();
        s->pred = text::isWhiteSpaceOrLineEnd;
        s->behavior = Behavior::removed;
        return s;
    }
    if (type == "Digits") {
        auto s = std::make_unique<ScalarSplit>();
        s->pred = isNumeric;
        // Both separate digits from other text: "a12" gives "a", "1", "2" when isolated and "a",
        // "12" when contiguous.
        s->behavior = boolMember(j, "individual_digits", false) ? Behavior::isolated : Behavior::contiguous;
        return s;
    }
    if (type == "Punctuation") {
        auto s = std::make_unique<ScalarSplit>();
        s->pred = isPunctuation;
        s->behavior = behaviorFromJSON(j, "behavior", Behavior::isolated);
        return s;
    }
    if (type == "BertPreTokenizer") {
        // White space is removed first and punctuation then cut off within the words: "Hello,
        // world" gives "Hello", ",", "world".
        auto seq = std::make_unique<PreTokenizerSequence>();
        auto ws = std::make_unique<ScalarSplit>();
        ws->pred = text::isWhiteSpaceOrLineEnd;
        ws->behavior = Behavior::removed;
        auto punct = std::make_unique<ScalarSplit>();
        punct->pred = isPunctuation;
        punct->behavior = Behavior::isolated;
        seq->parts.push_back(std::move(ws));
        seq->parts.push_back(std::move(punct));
        return seq;
    }
    if (type == "Sequence") return sequenceOf<PreTokenizerSequence>(j, "pretokenizers", [](const json& p) { return makePreTokenizer(p); });
    fail("unsupported pre-tokenizer " + quoteShort(type));
}

std::unique_ptr<Decoder> makeDecoder(const json& j) {
    if (j.is_null()) return nullptr;
    std::string type = typeOf(j);
    if (type == "ByteLevel") return std::make_unique<ByteLevelDecoder>();
    if (type == "Metaspace") {
        auto m = std::make_unique<MetaspaceDecoder>();
        m->replacement = stringMember(j, "replacement", "▁");
        m->scheme = prependScheme(j);
        return m;
    }
    if (type == "Replace") {
        auto r = std::make_unique<ReplaceDecoder>();
        r->pattern = Pattern::fromJSON(member(j, "pattern"));
        r->content = stringMember(j, "content");
        return r;
    }
    if (type == "ByteFallback") return std::make_unique<ByteFallback>();
    if (type == "Fuse") return std::make_unique<Fuse>();
    if (type == "Strip") {
        auto s = std::make_unique<StripDecoder>();
        s->content = stringMember(j, "content", " ");
        auto count = [&](const char* name) {
            auto it = j.find(name);
            if (it == j.end() || it->is_null()) return size_t(0);
            // Negative and fractional numbers are not unsigned and fail here.
            if (!it->is_number_unsigned()) fail(std::string(name) + " is not a count");
            // Limited to 1048576 while still 64 bits wide, so the value fits a size_t of any usual
            // size.
            return size_t(std::min<uint64_t>(it->get<uint64_t>(), 1u << 20));
        };
        s->start = count("start");
        s->stop = count("stop");
        return s;
    }
    if (type == "BPEDecoder") {
        auto b = std::make_unique<BPEDecoder>();
        b->suffix = stringMember(j, "suffix", "</w>");
        return b;
    }
    if (type == "Sequence") return sequenceOf<DecoderSequence>(j, "decoders", [](const json& p) { return makeDecoder(p); });
    fail("unsupported decoder " + quoteShort(type));
}

std::unique_ptr<PostProcessor> makePostProcessor(const json& j) {
    if (j.is_null()) return nullptr;
    std::string type = typeOf(j);
    if (type == "ByteLevel") return std::make_unique<NoPost>();
    if (type == "RobertaProcessing" || type == "BertProcessing") {
        auto t = std::make_unique<Template>();
        // Both types come down to a fixed template of cls, sequence, sep: with cls 0 and sep 2,
        // the ids 5 6 become 0 5 6 2.
        t->items.push_back(std::vector<int32_t>{tokenIdMember(member(j, "cls"), "cls")});
        t->items.push_back(std::nullopt);
        t->items.push_back(std::vector<int32_t>{tokenIdMember(member(j, "sep"), "sep")});
        return t;
    }
    if (type == "TemplateProcessing") {
        auto t = std::make_unique<Template>();
        // The conditional makes a temporary copy, which the const reference keeps alive to the end
        // of this block, so `entry` and `ids` below stay valid.
        const json& specials = j.contains("special_tokens") ? j["special_tokens"] : json::object();
        // Only the template for a single sequence is used.
        const json& single = member(j, "single");
        if (!single.is_array()) fail("template single is not a list");
        for (const auto& item : single) {
            if (item.contains("Sequence")) {
                t->items.push_back(std::nullopt);
            } else if (auto sp = item.find("SpecialToken"); sp != item.end() && sp->is_object()) {
                // The id here is a name, looked up in "special_tokens"; the numbers come from that
                // entry's "ids", which may hold several.
                std::string id = stringMember(*sp, "id");
                auto entry = specials.is_object() ? specials.find(id) : specials.end();
                if (!specials.is_object() || entry == specials.end()) fail("template names the unknown special token " + quoteShort(id));
                const json& ids = member(*entry, "ids");
                if (!ids.is_array()) fail("special token ids is not a list");
                std::vector<int32_t> list;
                for (const auto& v : ids) {
                    // Tested at 64 bits before narrowing, so a number that is too large fails and
                    // does not wrap into another token's id.
                    if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() > INT32_MAX)
                        fail("special token id out of range");
                    list.push_back(int32_t(v.get<int64_t>()));
                }
                // An empty list is still a special token, one that adds no ids; only nullopt
                // stands for the sequence.
                t->items.push_back(std::move(list));
            } else {
                fail("template item is neither a sequence nor a special token");
            }
        }
        return t;
    }
    // The lambda calls this factory again, so sequences may be nested.
    if (type == "Sequence") return sequenceOf<PostSequence>(j, "processors", [](const json& p) { return makePostProcessor(p); });
    fail("unsupported post-processor " + quoteShort(type));
}

}  // namespace ovrane::runtime::tok
