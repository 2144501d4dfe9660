// Typed reading of config.json keys, shared by the decoder and the encoder: an
// absent or null key takes its fallback (none makes it required), a present
// one must have the type asked for and, for integers, lie in [low, high].
// Problems go to the owner's `fail`, which throws the owner's own error.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace ovrane::runtime {

class ConfigKeys {
public:
    using Fail = void (*)(const std::string& what);  // throws; never returns

    ConfigKeys(const nlohmann::json& object, Fail fail) : object_(object), fail_(fail) {}

    bool has(const char* key) const { return find(key) != nullptr; }  // present and not null
    int64_t integer(const char* key, std::optional<int64_t> fallback, int64_t low, int64_t high) const;
    double number(const char* key, double fallback) const;  // finite
    bool boolean(const char* key, bool fallback) const;
    std::string text(const char* key, const std::string& fallback) const;

private:
    const nlohmann::json* find(const char* key) const;
    [[noreturn]] void refuse(const std::string& what) const;

    const nlohmann::json& object_;
    Fail fail_;
};

}  // namespace ovrane::runtime
