// The YAML subset reader for the documents of model answers (Kubernetes
// manifests, CI workflows, Compose files): one document in, its value tree out,
// or no value when the text is not a document it can read.
//
// Threads: the functions keep no state; any number of threads may load at once.
// Nothing here blocks or throws: text it cannot read, or that passes a bound,
// gives no value.
#pragma once

#include "ovrane/verify/yaml_value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ovrane::verify::MiniYAML {

// Bounds on what one load may build: collections nested deeper than maxDepth
// (aliases counted where they stand), or more than maxNodes values with every
// alias counted at its full size, make the load yield no value.
inline constexpr uint32_t maxDepth = 256;
inline constexpr uint64_t maxNodes = 1'000'000;

// The value of one document; none when the text is not a readable document.
std::optional<YAMLValue> load(std::string_view text);

// The typed value of a trimmed plain scalar: null, a boolean, integer or float
// as `other` in its normal form, a timestamp as `date`, else a `string`.
YAMLValue resolvePlain(std::string_view text);

// The decimal normal form of a text that the integer rule accepts; none when
// the value does not fit in a signed 64-bit integer.
std::optional<std::string> normalizeInteger(std::string_view text);

}  // namespace ovrane::verify::MiniYAML
