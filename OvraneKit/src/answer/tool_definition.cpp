/*
 * Describes a tool as the JSON schema used for function calling, maps parameter kinds to their
 * JSON type names, and compares definitions. schema() builds from the inside out: one property per
 * parameter name, then the parameters object, then the function wrapper. Comparisons treat texts
 * as equal when canonically equivalent, but the order of parameters and choices counts.
 */
#include "ovrane/kit/answer/tool_definition.h"

#include "ovrane/kit/text/text.h"

namespace ovrane {

namespace {

// Compares position by position, so the same choices in another order are not equal.
bool textsEqual(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!text::canonEq(a[i], b[i])) return false;
    return true;
}

}  // namespace

// Exact, lower-case match and the inverse of raw(); other type names, such as "number", give
// nullopt.
std::optional<ToolDefinition::Parameter::Kind> ToolDefinition::Parameter::kindFromRaw(std::string_view raw) {
    if (raw == "string") return Kind::string;
    if (raw == "integer") return Kind::integer;
    if (raw == "boolean") return Kind::boolean;
    return std::nullopt;
}

std::string_view ToolDefinition::Parameter::raw(Kind kind) {
    switch (kind) {
        case Kind::string: return "string";
        case Kind::integer: return "integer";
        case Kind::boolean: return "boolean";
    }
    // Reached only if kind holds a value outside the enumerators.
    return "string";
}

bool operator==(const ToolDefinition::Parameter& a, const ToolDefinition::Parameter& b) {
    return text::canonEq(a.name, b.name) && a.kind == b.kind && text::canonEq(a.description, b.description) &&
           a.required == b.required && textsEqual(a.choices, b.choices);
}

bool operator==(const ToolDefinition& a, const ToolDefinition& b) {
    return text::canonEq(a.name, b.name) && text::canonEq(a.description, b.description) &&
           a.parameters == b.parameters;
}

// The result has the form {"type": "function", "function": {"name", "description", "parameters"}},
// with the members in that order.
text::OrderedJSON ToolDefinition::schema() const {
    using J = text::OrderedJSON;
    auto texts = [](const std::vector<std::string>& items) {
        J::Array out;
        for (const auto& s : items) out.push_back(J::makeString(s));
        return J::makeArray(std::move(out));
    };
    // A repeated parameter name keeps one property, the later one, in the
    // place where the name first appeared.
    J::Object properties;
    std::vector<std::string> required;
    for (const auto& p : parameters) {
        J::Object property;
        // Room for type, description and the optional enum.
        property.reserve(3);
        property.emplace_back("type", J::makeString(std::string(Parameter::raw(p.kind))));
        property.emplace_back("description", J::makeString(p.description));
        // Left out when there are no choices, because an empty enum in JSON Schema would allow no
        // value at all.
        if (!p.choices.empty()) property.emplace_back("enum", texts(p.choices));
        J value = J::makeObject(std::move(property));
        bool replaced = false;
        // A linear search keeps the properties in order of first appearance, and canonEq lets
        // composed and decomposed spellings of a name share one property. Parameters a, b, a give
        // the properties a, b, with a taken from the third parameter.
        for (auto& [key, existing] : properties)
            if (text::canonEq(key, p.name)) {
                existing = value;
                replaced = true;
                break;
            }
        if (!replaced) properties.emplace_back(p.name, std::move(value));
        if (p.required) required.push_back(p.name);
    }
    // "required" is written even when no parameter is required, as an empty array.
    J params = J::makeObject({{"type", J::makeString("object")},
                              {"properties", J::makeObject(std::move(properties))},
                              {"required", texts(required)}});
    J function = J::makeObject(
        {{"name", J::makeString(name)}, {"description", J::makeString(description)}, {"parameters", params}});
    return J::makeObject({{"type", J::makeString("function")}, {"function", function}});
}

}  // namespace ovrane
