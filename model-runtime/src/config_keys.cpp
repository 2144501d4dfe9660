/*
 * Looks keys up in a JSON object and turns each value into a C++ value or an error. The typed
 * readers go through find, which folds an absent key and a null one into a null pointer, and then
 * check the type before they convert. Bad values go to refuse, which adds the file name and hands
 * the text to the owner's callback.
 */
#include "config_keys.h"

#include <cmath>
#include <exception>

namespace ovrane::runtime {

void ConfigKeys::refuse(const std::string& what) const {
    fail_("config.json: " + what);
    std::terminate();  // a Fail that returns is a programming error
}

const nlohmann::json* ConfigKeys::find(const char* key) const {
    auto it = object_.find(key);
    // The pointer leads into object_, which is held by reference, so the JSON must outlive its
    // use.
    return it == object_.end() || it->is_null() ? nullptr : &*it;
}

bool ConfigKeys::has(const char* key) const { return find(key) != nullptr; }

int64_t ConfigKeys::integer(const char* key, std::optional<int64_t> fallback, int64_t low, int64_t high) const {
    const nlohmann::json* v = find(key);
    if (!v) {
        if (!fallback) fail_(std::string("config.json has no ") + key);
        // Reached without a fallback only if fail_ came back; value() then throws.
        return fallback.value();
    }
    if (!v->is_number_integer()) refuse(std::string(key) + " is not an integer");
    // Unsigned values past int64 are out of range too, not wrapped round.
    if (v->is_number_unsigned() && v->get<uint64_t>() > uint64_t(INT64_MAX))
        refuse(std::string(key) + " = " + v->dump() + " is outside " + std::to_string(low) + ".." + std::to_string(high));
    // The value fits int64 here: a larger unsigned one was refused above, so the conversion keeps
    // its sign and size.
    const int64_t n = v->get<int64_t>();
    if (n < low || n > high)
        refuse(std::string(key) + " = " + std::to_string(n) + " is outside " + std::to_string(low) + ".." +
               std::to_string(high));
    return n;
}

double ConfigKeys::number(const char* key, double fallback) const {
    const nlohmann::json* v = find(key);
    if (!v) return fallback;
    if (!v->is_number()) refuse(std::string(key) + " is not a number");
    const double n = v->get<double>();
    if (!std::isfinite(n)) refuse(std::string(key) + " is not finite");
    return n;
}

bool ConfigKeys::boolean(const char* key, bool fallback) const {
    const nlohmann::json* v = find(key);
    if (!v) return fallback;
    if (!v->is_boolean()) refuse(std::string(key) + " is not true or false");
    return v->get<bool>();
}

std::string ConfigKeys::text(const char* key, const std::string& fallback) const {
    const nlohmann::json* v = find(key);
    if (!v) return fallback;
    if (!v->is_string()) refuse(std::string(key) + " is not a text");
    return v->get<std::string>();
}

}  // namespace ovrane::runtime
