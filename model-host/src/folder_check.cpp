/*
 * Finds out what keeps a model folder from being used and gives the matching ModelError, or none
 * when no check objects. The checks go from the files' presence through the configuration and the
 * tokenizer file to the chat template, and the first to fail decides the answer. Weights are
 * judged by file name alone.
 */
#include "ovrane/model/model_error.h"

#include "folder_entries.h"
#include "ovrane/runtime/chat_template.h"
#include "ovrane/runtime/model_folder.h"

namespace ovrane::model {

namespace {

// A model_type that is absent or no string passes, at the top level and in text_config alike; only
// a named type outside the supported ones gives false.
bool supportedType(const nlohmann::json& config) {
    if (!config.is_object()) return true;  // the configuration's own check says what is wrong
    auto type = config.find("model_type");
    if (type != config.end() && type->is_string() && !runtime::ModelConfig::supports(type->get<std::string>()))
        return false;
    if (auto nested = config.find("text_config"); nested != config.end() && nested->is_object())
        if (auto t = nested->find("model_type"); t != nested->end() && t->is_string() &&
                                                 !runtime::ModelConfig::supports(t->get<std::string>()))
            return false;
    return true;
}

}  // namespace

std::optional<ModelError> ModelError::checkFolder(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_regular_file(folder / "config.json", ec) || !holdsSafetensors(folder.string()))
        return folderMissing(folder.string());
    try {
        auto config = runtime::readFolderJSON(folder / "config.json");
        if (!config) return folderMissing(folder.string());
        // Asked before the parse below, whose Failure would give the less exact folderUnusable.
        if (!supportedType(*config)) return of(Kind::modelUnsupported);
        runtime::ModelConfig::parse(config->dump());
    } catch (const runtime::ModelFolder::Failure&) {
        return of(Kind::folderUnusable);
    }
    if (!fs::is_regular_file(folder / "tokenizer.json", ec)) return of(Kind::tokenizerBroken);
    try {
        runtime::ChatTemplate::fromFolder(folder);
    } catch (const runtime::ChatTemplate::Missing&) {
        return of(Kind::templateMissing);
    } catch (const runtime::ChatTemplate::Failure&) {
        return of(Kind::templateBroken);
    }
    return std::nullopt;
}

}  // namespace ovrane::model
