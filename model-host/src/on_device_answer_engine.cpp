/*
 * Answers questions with a model kept on this machine, through a pipeline that may use a knowledge
 * folder or through a tool-calling agent over a workspace. The engine object holds only settings:
 * each request builds a new pipeline or agent, and the model is obtained from the host when the
 * loader callback given to it runs. The static functions list the places where model folders are
 * looked for and judge a folder by its name or its files.
 */
#include "ovrane/model/on_device_answer_engine.h"

#include "folder_entries.h"
#include "ovrane/engine/infra_services.h"
#include "ovrane/kit/system/platform.h"
#include "ovrane/model/mlx_text_model.h"
#include "ovrane/model/model_error.h"
#include "ovrane/model/model_host.h"
#include "ovrane/model/query_embedder.h"

#include <algorithm>

namespace ovrane::model {

namespace fs = std::filesystem;
using engine::ModelTier;

namespace {

// Obtains the host's model of `folder` for one run, after checking that the
// folder still holds a model.
std::shared_ptr<MLXTextModel> loadModel(ModelHost& host, const fs::path& folder,
                                        const ModelHost::Progress& progress, std::stop_token stop) {
    // Tested at each load and not when the engine is built, so a folder emptied or removed since
    // then is reported as missing before the host is asked for it.
    if (!OnDeviceAnswerEngine::isModelFolder(folder.string())) throw ModelError::folderMissing(folder.string());
    // The wrapper is new for each run, but the host hands back the model it already holds if the
    // folder and its files are unchanged. The host must outlive the wrapper, which reports to it
    // when finished.
    return std::make_shared<MLXTextModel>(host.container(folder, progress, std::move(stop)), host);
}

// The order counts: defaultFolders lists the download root's folders ahead of those under the home
// directory. Without an application data directory only the latter root remains.
std::vector<std::string> modelRoots() {
    std::vector<std::string> roots;
    if (auto root = OnDeviceAnswerEngine::downloadRoot()) roots.push_back(*root);
    roots.push_back((fs::path(sys::Platform::homeDirectory()) / "brindle-reel/models").string());
    return roots;
}

}  // namespace

// The shared host is built with this same embedder, so an unload by the host also unloads the one
// used here.
OnDeviceAnswerEngine::Backing OnDeviceAnswerEngine::Backing::standard() {
    return {&ModelHost::shared(), &QueryEmbedder::shared(), engine::InfraServices::standard()};
}

OnDeviceAnswerEngine::OnDeviceAnswerEngine(fs::path folder, std::optional<std::string> knowledgeFolder,
                                           std::optional<fs::path> embedderFolder, std::string system,
                                           Backing backing)
    : folder_(std::move(folder)), knowledgeFolder_(std::move(knowledgeFolder)),
      embedderFolder_(std::move(embedderFolder)), system_(std::move(system)), backing_(std::move(backing)) {}

engine::InfraAnswerEngine OnDeviceAnswerEngine::pipeline() const {
    engine::Embed embed;
    // Without an embedder folder, embed stays an empty function. Otherwise it copies the folder
    // and the embedder pointer instead of capturing this, so it does not depend on the engine's
    // lifetime, only on the embedder's.
    if (embedderFolder_)
        embed = [embedder = backing_.embedder, folder = *embedderFolder_](const std::string& text) {
            return embedder->vector(text, folder);
        };
    return engine::InfraAnswerEngine(
        knowledgeFolder_, std::move(embed), system_,
        [host = backing_.host, folder = folder_](const engine::InfraAnswerEngine::Progress& progress,
                                                 std::stop_token stop) -> std::shared_ptr<engine::TextModel> {
            return loadModel(*host, folder, progress, std::move(stop));
        },
        backing_.services);
}

engine::WorkspaceAgentEngine OnDeviceAnswerEngine::agent(const workspace::Workspace& workspace) const {
    return engine::WorkspaceAgentEngine(
        workspace, workspace::WorkspaceLimits{}, maxToolCalls,
        [host = backing_.host, folder = folder_](const engine::WorkspaceAgentEngine::Progress& progress,
                                                 std::stop_token stop) -> std::shared_ptr<engine::ToolCallingModel> {
            return loadModel(*host, folder, progress, std::move(stop));
        });
}

AnswerStream OnDeviceAnswerEngine::answer(std::string_view question, const std::vector<Exchange>& history) const {
    return pipeline().answer(question, history);
}

std::shared_ptr<const AnswerEngine> OnDeviceAnswerEngine::workspaceEngine(const workspace::Workspace& workspace) const {
    return std::make_shared<engine::WorkspaceAgentEngine>(agent(workspace));
}

bool OnDeviceAnswerEngine::readsWorkspace(const fs::path& modelFolder) {
    // The folder's own name, also when the path ends in "/" or "/.".
    fs::path folder = modelFolder.lexically_normal();
    // A path such as "models/x/." normalises to "models/x/", whose filename is empty; its parent
    // path is "models/x", which yields the name "x".
    if (!folder.has_filename()) folder = folder.parent_path();
    std::string name = folder.filename().string();
    // Only ASCII letters lower-case to the letters looked for.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    // Only the name decides. "gemma-4-26b-a4b-it-4bit" contains neither mark and gives true, while
    // "gemma-4-e4b-it-4bit" gives false. A renamed folder is judged by its new name.
    return name.find("e4b") == std::string::npos && name.find("e2b") == std::string::npos;
}

// Both tiers that defaultFolders asks for need an entry, since at() throws for a missing key.
const std::map<ModelTier, std::string>& OnDeviceAnswerEngine::folderNames() {
    static const std::map<ModelTier, std::string> names = {
        {ModelTier::standard, "gemma-4-26b-a4b-it-4bit"},
        {ModelTier::light, "gemma-4-e4b-it-4bit"},
    };
    return names;
}

std::vector<std::string> OnDeviceAnswerEngine::defaultFolders(ModelTier tier) {
    const ModelTier other = tier == ModelTier::standard ? ModelTier::light : ModelTier::standard;
    std::vector<std::string> out;
    const std::vector<std::string> roots = modelRoots();
    // Tier goes before root: with two roots the asked tier's two paths come first, then the other
    // tier's two. Nothing here tests whether a path exists.
    for (ModelTier t : {tier, other})
        for (const std::string& root : roots) out.push_back(root + "/" + folderNames().at(t));
    return out;
}

std::vector<std::string> OnDeviceAnswerEngine::defaultFolders() {
    return defaultFolders(ModelTier::forThisPC(std::nullopt));
}

std::optional<std::string> OnDeviceAnswerEngine::downloadRoot() {
    if (auto data = sys::Platform::appDataDirectory()) return *data + "/models";
    return std::nullopt;
}

// A quick look at file names that opens neither the configuration nor the weights, so a folder
// with damaged files still passes. The error_code form of exists turns a path that cannot be
// examined into false instead of an exception.
bool OnDeviceAnswerEngine::isModelFolder(const std::string& path) {
    std::error_code ec;
    if (!fs::exists(fs::path(path) / "config.json", ec)) return false;
    return holdsSafetensors(path);
}

}  // namespace ovrane::model
