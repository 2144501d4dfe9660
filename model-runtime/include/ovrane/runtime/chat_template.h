// A model folder's chat template: the Jinja text that turns a conversation
// (messages, tool schemas, the generation flag and extra context) into the prompt
// text the model reads. A compiled template is immutable and may be rendered from
// several threads at once.
#pragma once

#include "ovrane/kit/answer/tool_definition.h"
#include "ovrane/kit/text/error.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ovrane::runtime {

class ChatTemplate {
public:
    // The folder has no chat template (neither "chat_template" in
    // tokenizer_config.json nor a chat_template.jinja file).
    struct Missing : text::Error {
        using text::Error::Error;
    };
    // The template text does not parse, or rendering failed (raise_exception,
    // a type error, a limit reached).
    struct Failure : text::Error {
        using text::Error::Error;
    };

    // Compiles `source`; throws Failure when it does not parse.
    explicit ChatTemplate(std::string source);
    // Reads the folder's template; throws Missing or Failure.
    static ChatTemplate fromFolder(const std::filesystem::path& folder);

    // `context` is an object whose members become the template's variables
    // (messages, tools, add_generation_prompt, bos_token, enable_thinking, ...).
    std::string render(const nlohmann::ordered_json& context) const;

    // The `tools` variable: each tool's JSON schema, in the order given (an
    // empty list stays an empty list).
    static nlohmann::ordered_json toolSchemas(const std::vector<ToolDefinition>& tools);

private:
    struct Compiled;
    std::shared_ptr<const Compiled> compiled_;
};

}  // namespace ovrane::runtime
