#include "ovrane/runtime/chat_template.h"

namespace ovrane::runtime {

// Placeholder until the template interpreter lands: every template fails to compile.
struct ChatTemplate::Compiled {};

ChatTemplate::ChatTemplate(std::string source) {
    (void)source;
    throw Failure("chat templates are not supported yet");
}

ChatTemplate ChatTemplate::fromFolder(const std::filesystem::path& folder) {
    (void)folder;
    throw Missing("chat templates are not supported yet");
}

std::string ChatTemplate::render(const nlohmann::ordered_json& context) const {
    (void)context;
    throw Failure("chat templates are not supported yet");
}

}  // namespace ovrane::runtime
