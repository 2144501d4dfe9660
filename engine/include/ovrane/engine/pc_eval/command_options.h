// Command-line arguments read as a command word, options written as "--key
// value" (a key may repeat) and the rest.
#pragma once

#include "ovrane/kit/text/error.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ovrane::engine {

// A failure of the command line; its description is the message.
class CommandFailure : public text::Error {
public:
    explicit CommandFailure(std::string message) : text::Error(std::move(message)) {}
    const std::string& message() const { return description(); }
};

struct CommandOptions {
    std::string command;                                   // the first bare word
    std::map<std::string, std::vector<std::string>> values;  // key without "--" → its values in order
    std::vector<std::string> rest;                          // everything else, in order

    CommandOptions() = default;
    // Throws CommandFailure("--key needs a value") for a "--" option at the end.
    explicit CommandOptions(const std::vector<std::string>& arguments);

    // The last value given for the key.
    std::optional<std::string> one(const std::string& key) const;
    // Every value given for the key, in order.
    std::vector<std::string> all(const std::string& key) const;
    // The last value; throws CommandFailure("--key is required") without one.
    std::string need(const std::string& key) const;
};

}  // namespace ovrane::engine
