// One tool call that a model made: the tool's name and its decoded arguments.
//
// Threads: plain values; a const one may be read by any number of threads at once.
// Nothing here blocks or throws: JSON that does not decode gives no arguments.
#pragma once

#include "ovrane/kit/answer/tool_argument.h"
#include "ovrane/kit/text/text.h"

#include <string>
#include <string_view>
#include <unordered_map>

namespace ovrane {

struct ToolInvocation {
    using Arguments = std::unordered_map<std::string, ToolArgument, text::CanonHash, text::CanonEqual>;

    ToolInvocation(std::string name, Arguments arguments) : name(std::move(name)), arguments(std::move(arguments)) {}
    // Decodes a JSON object of arguments; anything else (malformed JSON, another
    // top level, an empty text) gives no arguments. Bytes of the name or the
    // text that are not UTF-8 are read as U+FFFD.
    static ToolInvocation fromJSON(std::string name, std::string_view argumentsJSON);

    std::string name;
    Arguments arguments;

    // The argument of that key, or none.
    const ToolArgument* argument(std::string_view key) const;

    friend bool operator==(const ToolInvocation& a, const ToolInvocation& b);
};

}  // namespace ovrane
