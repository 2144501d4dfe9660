#include "ovrane/kit/answer/tool_invocation.h"

namespace ovrane {

ToolInvocation ToolInvocation::fromJSON(std::string name, std::string_view argumentsJSON) {
    // The call comes straight from a model: bytes that are not UTF-8 become
    // U+FFFD before anything reads them as text.
    if (!text::isValidUtf8(name)) name = text::toValidUtf8(name);
    std::string repaired;
    if (!text::isValidUtf8(argumentsJSON)) {
        repaired = text::toValidUtf8(argumentsJSON);
        argumentsJSON = repaired;
    }
    Arguments arguments;
    if (auto parsed = text::OrderedJSON::parse(argumentsJSON); parsed && parsed->kind() == text::OrderedJSON::Kind::object)
        // A repeated key keeps its first value, as OrderedJSON's own lookup does.
        for (const auto& [key, value] : parsed->pairs()) arguments.emplace(key, ToolArgument::decode(value));
    return ToolInvocation(std::move(name), std::move(arguments));
}

const ToolArgument* ToolInvocation::argument(std::string_view key) const {
    auto it = arguments.find(std::string(key));
    return it == arguments.end() ? nullptr : &it->second;
}

bool operator==(const ToolInvocation& a, const ToolInvocation& b) {
    if (!text::canonEq(a.name, b.name) || a.arguments.size() != b.arguments.size()) return false;
    for (const auto& [key, value] : a.arguments) {
        const ToolArgument* other = b.argument(key);
        if (!other || !(*other == value)) return false;
    }
    return true;
}

}  // namespace ovrane
