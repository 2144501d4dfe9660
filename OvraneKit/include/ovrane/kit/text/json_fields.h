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

namespace ovrane::text {

template <class Invalid>
struct JsonFields {
    using json = nlohmann::json;

    // The document; "not JSON: ..." or "nested too deeply" (past `maxDepth`
    // containers around a value). The nesting is measured by a pass that
    // builds nothing, then the document is built by the plain parser, so a
    // large file costs about twice its plain parse and a deep one nothing.
    static json parse(std::string_view text, int maxDepth) {
        DepthBound bound(maxDepth);
        json::sax_parse(text, &bound);
        if (bound.tooDeep) throw Invalid("nested too deeply");
        if (!bound.error.empty()) throw Invalid("not JSON: " + bound.error);
        try {
            return json::parse(text);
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

private:
    // Counts the containers open around each event, as the depth of nlohmann's
    // parser callback does; stops at the first one past the bound.
    struct DepthBound final : nlohmann::json_sax<json> {
        explicit DepthBound(int maxDepth) : max(maxDepth) {}
        int max;
        int open = 0;
        bool tooDeep = false;
        std::string error;

        bool within() {
            if (open > max) tooDeep = true;
            return !tooDeep;
        }
        bool opened() {
            if (!within()) return false;
            ++open;
            return true;
        }
        bool null() override { return within(); }
        bool boolean(bool) override { return within(); }
        bool number_integer(number_integer_t) override { return within(); }
        bool number_unsigned(number_unsigned_t) override { return within(); }
        bool number_float(number_float_t, const string_t&) override { return within(); }
        bool string(string_t&) override { return within(); }
        bool binary(binary_t&) override { return within(); }
        bool start_object(std::size_t) override { return opened(); }
        bool key(string_t&) override { return within(); }
        bool end_object() override { return --open, true; }
        bool start_array(std::size_t) override { return opened(); }
        bool end_array() override { return --open, true; }
        bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
            error = e.what();
            return false;
        }
    };
};

}  // namespace ovrane::text
