// A tool that a language model may call: its name, description and typed
// parameters, and the JSON-schema form handed to the model runtime.
//
// Threads: plain values; a const one may be read by any number of threads at once.
// Nothing here blocks or throws.
#pragma once

#include "ovrane/kit/text/ordered_json.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovrane {

struct ToolDefinition {
    struct Parameter {
        enum class Kind { string, integer, boolean };
        static std::optional<Kind> kindFromRaw(std::string_view raw);
        static std::string_view raw(Kind kind);

        Parameter(std::string name, Kind kind, std::string description, bool required,
                  std::vector<std::string> choices)
            : name(std::move(name)), kind(kind), description(std::move(description)), required(required),
              choices(std::move(choices)) {}

        std::string name;
        Kind kind;
        std::string description;
        bool required;
        // The only values allowed; empty when any value is allowed.
        std::vector<std::string> choices;

        friend bool operator==(const Parameter& a, const Parameter& b);
    };

    ToolDefinition(std::string name, std::string description, std::vector<Parameter> parameters)
        : name(std::move(name)), description(std::move(description)), parameters(std::move(parameters)) {}

    std::string name;
    std::string description;
    std::vector<Parameter> parameters;

    // {"type": "function", "function": {"name", "description", "parameters": {...}}}.
    text::OrderedJSON schema() const;

    friend bool operator==(const ToolDefinition& a, const ToolDefinition& b);
};

}  // namespace ovrane
