// Typed reading of a model configuration's keys, shared by the decoder and
// the encoder: a key that is absent or null takes its default (or is reported
// missing when it has none), a present key must have the right type and, for
// integers, lie in its range. Problems go to the owner's `fail`, which throws
// the owner's error with its own opening words.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace ovrane::runtime {

class ConfigKeys {
public:
    // Throws; never returns.
    using Fail = void (*)(const std::string& what);

    ConfigKeys(const nlohmann::json& object, Fail fail) : object_(object), fail_(fail) {}

    // Present and not null.
    bool has(const char* key) const;
    // An integer in [low, high]; none as fallback makes the key required.
    int64_t integer(const char* key, std::optional<int64_t> fallback, int64_t low, int64_t high) const;
    // A finite number.
    double number(const char* key, double fallback) const;
    bool boolean(const char* key, bool fallback) const;
    std::string text(const char* key, const std::string& fallback) const;

    [[noreturn]] void refuse(const std::string& what) const;

private:
    const nlohmann::json* find(const char* key) const;

    const nlohmann::json& object_;
    Fail fail_;
};

}  // namespace ovrane::runtime
