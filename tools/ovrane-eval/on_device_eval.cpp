/*
 * Turns the command's options into an on-device answer engine and the metadata that records which
 * folders it uses. The system prompt and the model, knowledge and embedder folders are settled
 * first, and only then is a leftover lock cleared and the engine built, so a refused option throws
 * before the lock is touched. A folder named by an option is checked and never replaced by a
 * default, while a search through the defaults takes the first one that passes. Stopping acts on
 * the shared ModelHost, so it needs no handle to the engine that was returned.
 */
#include "on_device_eval.h"

#include "ovrane/knowledge/knowledge_base.h"
#include "ovrane/model/model_host.h"
#include "ovrane/model/on_device_answer_engine.h"
#include "ovrane/model/query_embedder.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ovrane::model::eval {

namespace fs = std::filesystem;
using engine::CommandFailure;
using engine::CommandOptions;

// A const at namespace scope is local to its source file unless declared extern first; the
// header's declaration is what lets the main program link to this text.
const std::string_view onDeviceHelp =
    "  --model-folder <folder>     ondevice: the model folder (default: the first model folder found where the\n"
    "                              application looks for this computer's model)\n"
    "  --knowledge-folder <folder> ondevice: the knowledge folder (default: the application's; none found: no\n"
    "                              knowledge base)";

namespace {

std::string joined(const std::vector<std::string>& paths) {
    std::string out;
    for (const std::string& p : paths) out += (out.empty() ? "" : ", ") + p;
    return out;
}

std::string modelFolder(const CommandOptions& options) {
    if (auto given = options.one("model-folder")) {
        if (!OnDeviceAnswerEngine::isModelFolder(*given))
            throw CommandFailure("--model-folder " + *given +
                                 " is not a model folder (it needs config.json and a .safetensors file)");
        return *given;
    }
    // Kept in a variable because the failure message lists the folders that were tried.
    const std::vector<std::string> candidates = OnDeviceAnswerEngine::defaultFolders();
    for (const std::string& candidate : candidates)
        if (OnDeviceAnswerEngine::isModelFolder(candidate)) return candidate;
    throw CommandFailure("no model folder found (looked at " + joined(candidates) + "); give --model-folder");
}

std::optional<std::string> knowledgeFolder(const CommandOptions& options) {
    if (auto given = options.one("knowledge-folder")) {
        if (!knowledge::KnowledgeBase::isKnowledgeFolder(*given))
            throw CommandFailure("--knowledge-folder " + *given + " is not a knowledge folder (it needs infra.sqlite)");
        return given;
    }
    for (const std::string& candidate : knowledge::KnowledgeBase::defaultFolders())
        if (knowledge::KnowledgeBase::isKnowledgeFolder(candidate)) return candidate;
    // Finding no default is a normal result here, unlike for the model folder: the engine then
    // gets no knowledge folder.
    return std::nullopt;
}

// The folder's own name, which names the model ("gemma-4-e4b-it-4bit").
std::string folderName(const std::string& folder) {
    // Normalising keeps a trailing slash, which leaves filename() empty: "/m/gemma/" needs the
    // step to its parent "/m/gemma" before the name "gemma" comes out.
    fs::path path = fs::path(folder).lexically_normal();
    if (path.filename().empty()) path = path.parent_path();
    return path.filename().string();
}

}  // namespace

engine::PCEval::Started startOnDevice(const CommandOptions& options) {
    std::string system = engine::PCEval::system(options);
    const std::string folder = modelFolder(options);
    const std::optional<std::string> knowledge = knowledgeFolder(options);
    const std::optional<fs::path> embedder = QueryEmbedder::resolvedFolder();
    // A lock that an earlier run left behind when it was killed would hold
    // every question back until the lock wait runs out.
    ModelHost::releaseLeftoverLock();
    // Only the system text is moved, since the folders are read again for the metadata below.
    auto engine = std::make_shared<OnDeviceAnswerEngine>(folder, knowledge, embedder, std::move(system));
    return {engine,
            {{"engine", std::string(onDeviceName)},
             {"model", options.one("model-id").value_or(folderName(folder))},
             {"modelFolder", folder},
             {"knowledgeFolder", knowledge.value_or("")},
             {"embedderFolder", embedder ? embedder->string() : ""}}};
}

void stopOnDevice() { ModelHost::shared().unload(); }

}  // namespace ovrane::model::eval
