// libFuzzer target of the tool-call syntax a model writes (call:name{key:value,
// ...}): any bytes either give a named call whose arguments are an object, or
// fail with ToolCallError; never another exception or a crash.
#include "ovrane/runtime/chat_session.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using ovrane::runtime::ChatSession;
    try {
        auto call = ChatSession::parseToolCall(std::string_view(reinterpret_cast<const char*>(data), size));
        if (call.name.empty() || !call.arguments.is_object()) std::abort();
        (void)call.arguments.dump();
    } catch (const ChatSession::ToolCallError&) {
    }
    return 0;
}
