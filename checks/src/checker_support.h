// What the checkers share inside the library: reading values of a tool's JSON
// report and the program's own environment.
#pragma once

#include "ovrane/checks/tool_runner.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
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

// Why a run of the checker `tool` (its name for the user) says nothing about
// the code: it ran past its time-out of `timeout` seconds, a signal ended it,
// it could not start, or it crashed with a Go trace. None when the tool
// answered (whatever its status) or the run was stopped on request.
std::optional<std::string> runFault(std::string_view tool, const ToolRunner::Result& run, double timeout);
std::optional<std::string> runFault(std::string_view tool, const ToolRunner::Streams& run, double timeout);

// A file as it is on disk now (device, inode, size, modification time), or
// "-" when there is none: a tool replaced in place reads as another.
std::string fileIdentity(const std::optional<std::string>& path);
// One text that stands for all of `inputs` and nothing else.
std::string inputsKey(const std::vector<std::string>& inputs);

// Whether a tool's output holds a Go program's crash trace (a panic, or its
// runtime's fatal error, with the goroutine dump after it).
bool isGoCrash(std::string_view output);
// Why a run of `tool` says nothing about the code: the tool itself broke down
// (`what`: the signal, "panic", ...).
std::string toolCrashed(std::string_view tool, std::string_view what);

}  // namespace ovrane::checks
