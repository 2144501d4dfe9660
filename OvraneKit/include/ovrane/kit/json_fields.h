// Typed fields of the JSON documents the program ships and downloads (the tool
// and content catalogs): parsing with the nesting bounded before anything is
// built, and field reads whose failures say where they are ("catalog.tools[2]:
// missing \"name\""), thrown as the document's own error type `Invalid`
// (constructible from a std::string).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ovrane {

template <class Invalid>
struct JsonFields {
    using json = nlohmann::json;

    // The document; "not JSON: ..." or "nested too deeply" (past `maxDepth`).
    static json parse(std::string_view text, int maxDepth) {
        try {
            return json::parse(text, [maxDepth](int depth, json::parse_event_t, json&) {
                if (depth > maxDepth) throw Invalid("nested too deeply");
                return true;
            });
        } catch (const json::exception& e) {
            throw Invalid(std::string("not JSON: ") + e.what());
        }
    }

    static void object(const json& v, const std::string& where) {
        if (!v.is_object()) throw Invalid(where + ": not an object");
    }

    static const json& member(const json& o, const char* key, const std::string& where) {
        auto it = o.find(key);
        if (it == o.end()) throw Invalid(where + ": missing \"" + key + "\"");
        return *it;
    }

    static std::string text(const json& o, const char* key, const std::string& where) {
        const json& v = member(o, key, where);
        if (!v.is_string()) throw Invalid(where + ": \"" + key + "\" is not a string");
        return v.get<std::string>();
    }

    // None when absent or null.
    static std::optional<std::string> optionalText(const json& o, const char* key, const std::string& where) {
        auto it = o.find(key);
        if (it == o.end() || it->is_null()) return std::nullopt;
        if (!it->is_string()) throw Invalid(where + ": \"" + key + "\" is not a string");
        return it->get<std::string>();
    }

    // A whole number in the signed 64-bit range (an unsigned one past it is refused).
    static std::int64_t integer(const json& o, const char* key, const std::string& where) {
        const json& v = member(o, key, where);
        if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
        if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::uint64_t(INT64_MAX))
            return static_cast<std::int64_t>(v.get<std::uint64_t>());
        throw Invalid(where + ": \"" + key + "\" is not a 64-bit integer");
    }

    static const json& list(const json& o, const char* key, const std::string& where) {
        const json& v = member(o, key, where);
        if (!v.is_array()) throw Invalid(where + ": \"" + key + "\" is not a list");
        return v;
    }
};

}  // namespace ovrane
