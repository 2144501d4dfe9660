// libFuzzer target of the chat template renderer: the bytes are a template
// rendered with a conversation and a tool; any template either renders or
// fails with the template's error (a syntax error, a render error or its own
// raise_exception), never another exception or a crash, within its bounds.
#include "ovrane/runtime/chat_template.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using nlohmann::ordered_json;
    static const ordered_json& context = *new ordered_json{
        {"messages",
         {{{"role", "system"}, {"content", "도구를 쓰세요."}},
          {{"role", "user"}, {"content", "main.tf 를 읽어 줘"}},
          {{"role", "assistant"},
           {"content", ""},
           {"tool_calls", {{{"function", {{"name", "read_file"}, {"arguments", {{"path", "main.tf"}, {"lines", 3}}}}}}}}},
          {{"role", "tool"}, {"content", "resource \"x\" {}"}}}},
        {"tools",
         {{{"type", "function"},
           {"function",
            {{"name", "read_file"},
             {"parameters",
              {{"type", "object"}, {"properties", {{"path", {{"type", "string"}}}}}, {"required", {"path"}}}}}}}}},
        {"add_generation_prompt", true},
        {"bos_token", "<bos>"}};
    try {
        (void)ovrane::runtime::ChatTemplate(std::string(reinterpret_cast<const char*>(data), size)).render(context);
    } catch (const ovrane::runtime::ChatTemplate::Failure&) {
    }
    return 0;
}
