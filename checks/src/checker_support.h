// What the checkers share inside the library: reading values of a tool's JSON
// report and the program's own environment.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ovrane::checks {

// The text of a report value: "None" when absent or null, a string as itself,
// a number as its shortest decimal form, true/false as "1"/"0", anything
// else as its compact JSON.
std::string jsonText(const nlohmann::json* value);
// The member `name` of an object, or none.
const nlohmann::json* member(const nlohmann::json& object, const char* name);
// The texts with `separator` between them.
std::string join(const std::vector<std::string>& texts, std::string_view separator);
// The program's own environment, for tools that run with it.
std::map<std::string, std::string> processEnvironment();

}  // namespace ovrane::checks
