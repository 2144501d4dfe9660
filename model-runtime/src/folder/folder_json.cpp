/*
 * Parses folder JSON within the nesting limit and shortens values for error messages.
 */
#include "folder_json.h"

#include "ovrane/kit/text/json_fields.h"
#include "ovrane/kit/text/text.h"

namespace ovrane::runtime {

nlohmann::json parseFolderJSON(std::string_view text) {
    return text::JsonFields<FolderJSONError>::parse(text, maxFolderJSONDepth);
}

std::string quoteShort(std::string_view s) {
    // Bytes that are not UTF-8 are shown as "..." alone, because dump() throws on them.
    std::string_view shown = text::isValidUtf8(s) ? text::scalarPrefix(s, quotedScalars) : std::string_view();
    std::string out = nlohmann::json(std::string(shown)).dump();
    // Goes inside the closing quote: fifty letters appear as forty followed by "...".
    if (shown.size() < s.size()) out.insert(out.size() - 1, "...");
    return out;
}

std::string quoteShort(const nlohmann::json& value) {
    if (value.is_string()) return quoteShort(value.get_ref<const std::string&>());
    if (value.is_array()) return "[...]";
    if (value.is_object()) return "{...}";
    return value.dump();
}

}  // namespace ovrane::runtime
