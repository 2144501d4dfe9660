// The notation the YAML tests compare trees in, shared with the PyYAML script in
// data/yaml: null, an `other` text bare, date"...", strings and keys as JSON
// strings (as Python's json.dumps writes them), [a, b] and {"k": v}.
#pragma once

#include "ovrane/verify/yaml_value.h"

#include <optional>
#include <string>
#include <string_view>

namespace ovrane::verify::test {

// Escapes quotes, backslashes and control characters; other bytes are copied as they are, so UTF-8
// text stays readable.
inline std::string jsonQuoted(std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : s) {
        // Where char is signed, UTF-8 bytes are negative and would pass the test below 0x20, so
        // the comparison needs the unsigned copy.
        auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (u < 0x20) {
                    out += "\\u00";
                    out += hex[u >> 4];
                    out += hex[u & 15];
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

// Recurses through maps and lists in stored order, so maps with the same pairs in a different
// order render differently.
inline std::string render(const YAMLValue& v) {
    switch (v.kind()) {
        case YAMLValue::Kind::map: {
            std::string out = "{";
            for (const auto& [key, value] : *v.pairs()) {
                // A quoted key adds at least two characters, so a length above 1 means an earlier
                // pair was written.
                if (out.size() > 1) out += ", ";
                out += jsonQuoted(key) + ": " + render(value);
            }
            return out + "}";
        }
        case YAMLValue::Kind::list: {
            std::string out = "[";
            for (const auto& item : *v.items()) {
                if (out.size() > 1) out += ", ";
                out += render(item);
            }
            return out + "]";
        }
        case YAMLValue::Kind::string: return jsonQuoted(*v.scalarText());
        // Left unquoted so that a plain 5 differs from the string "5".
        case YAMLValue::Kind::other: return *v.scalarText();
        case YAMLValue::Kind::date: return "date" + jsonQuoted(*v.scalarText());
        case YAMLValue::Kind::null: return "null";
    }
    return {};
}

// Keeps an absent value apart from a YAML null, which renders as null.
inline std::string render(const std::optional<YAMLValue>& v) { return v ? render(*v) : "no value"; }

}  // namespace ovrane::verify::test
