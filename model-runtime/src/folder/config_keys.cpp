/*
 * Converts members of a JSON object to typed values, with errors that name the key. The readers
 * share find for the lookup and refuse for bad values, and test the type before they convert, so a
 * mismatch ends in the owner's error and not in one from the JSON library.
 */
#include "config_keys.h"

#include "folder_json.h"

#include <cmath>
#include <exception>

namespace ovrane::runtime {

const nlohmann::json* ConfigKeys::find(const char* key) const {
    auto it = object_.find(key);
    // Null counts as absent, so it takes the fallback.
    return it == object_.end() || it->is_null() ? nullptr : &*it;
}

void ConfigKeys::refuse(const std::string& what) const {
    fail_("config.json: " + what);
    std::terminate();  // a Fail that returns is a programming error
}

int64_t ConfigKeys::integer(const char* key, std::optional<int64_t> fallback, int64_t low, int64_t high) const {
    const nlohmann::json* v = find(key);
    if (!v && !fallback) fail_(std::string("config.json has no ") + key);
    if (!v) return *fallback;
    if (!v->is_number_integer()) refuse(std::string(key) + " is not an integer");
    // An unsigned value past int64 is out of range, not wrapped round.
    const bool huge = v->is_number_unsigned() && v->get<uint64_t>() > uint64_t(INT64_MAX);
    // The largest int64 only stands in for a value that does not fit; `huge` forces the refusal
    // even when `high` is that same number, and the message quotes the original.
    const int64_t n = huge ? INT64_MAX : v->get<int64_t>();
    if (huge || n < low || n > high)
        refuse(std::string(key) + " = " + quoteShort(*v) + " is outside " + std::to_string(low) + ".." + std::to_string(high));
    return n;
}

double ConfigKeys::number(const char* key, double fallback) const {
    const nlohmann::json* v = find(key);
    if (!v) return fallback;
    // The type test comes first, since get<double>() throws the library's own error on a text.
    if (!v->is_number() || !std::isfinite(v->get<double>())) refuse(std::string(key) + " is not a finite number");
    return v->get<double>();
}

bool ConfigKeys::boolean(const char* key, bool fallback) const {
    const nlohmann::json* v = find(key);
    if (v && !v->is_boolean()) refuse(std::string(key) + " is not true or false");
    return v ? v->get<bool>() : fallback;
}

std::string ConfigKeys::text(const char* key, const std::string& fallback) const {
    const nlohmann::json* v = find(key);
    if (v && !v->is_string()) refuse(std::string(key) + " is not a text");
    return v ? v->get<std::string>() : fallback;
}

}  // namespace ovrane::runtime
