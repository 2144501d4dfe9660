// The application's answer engine when a model folder is found: infrastructure
// questions go through the answer pipeline, workspace questions through the
// workspace agent, both on the model host's model of `folder`; the pipeline's
// knowledge search embeds queries with the query embedder when an embedder
// folder is known. Also the knowledge of model folders: each tier's folder
// name, where they are looked for, what makes a folder one, and which models
// may read a workspace.
//
// Threads: the engine is an immutable value that any thread may copy and use;
// its answers run on their streams' producer threads and share the model host
// and the query embedder.
#pragma once

#include "ovrane/engine/infra_answer_engine.h"
#include "ovrane/engine/model_tier.h"
#include "ovrane/engine/workspace_agent_engine.h"
#include "ovrane/engine/workspace_answering.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ovrane::model {

class ModelHost;
class QueryEmbedder;

class OnDeviceAnswerEngine : public engine::WorkspaceAnswering {
public:
    // What the engine runs on; the application's are the shared host and
    // embedder and the standard checkers and knowledge base.
    struct Backing {
        ModelHost* host;
        QueryEmbedder* embedder;
        engine::InfraAnswerEngine::Services services;
        static Backing standard();
    };

    // Tool calls one workspace answer may make.
    static constexpr int64_t maxToolCalls = 24;

    OnDeviceAnswerEngine(std::filesystem::path folder, std::optional<std::string> knowledgeFolder,
                         std::optional<std::filesystem::path> embedderFolder, std::string system,
                         Backing backing = Backing::standard());

    const std::filesystem::path& folder() const { return folder_; }
    const std::optional<std::string>& knowledgeFolder() const { return knowledgeFolder_; }
    const std::optional<std::filesystem::path>& embedderFolder() const { return embedderFolder_; }
    const std::string& system() const { return system_; }

    bool isPreview() const override { return false; }
    AnswerStream answer(std::string_view question, const std::vector<Exchange>& history) const override;
    std::shared_ptr<const AnswerEngine> workspaceEngine(const workspace::Workspace& workspace) const override;
    bool readsWorkspace() const override { return readsWorkspace(folder_); }

    // The pipeline this engine hands a question to.
    engine::InfraAnswerEngine pipeline() const;
    // The agent for a workspace, as workspaceEngine builds it.
    engine::WorkspaceAgentEngine agent(const workspace::Workspace& workspace) const;

    // The light tier's models ("e4b", "e2b" in the folder name, any case) do
    // not answer workspace questions.
    static bool readsWorkspace(const std::filesystem::path& modelFolder);
    static const std::map<engine::ModelTier, std::string>& folderNames();
    // Each tier's folder name, own tier first, under each model root in turn:
    // the data folder's "models", then ~/brindle-reel/models.
    static std::vector<std::string> defaultFolders(engine::ModelTier tier);
    // For this machine's tier.
    static std::vector<std::string> defaultFolders();
    // The data folder's "models"; none without a data folder.
    static std::optional<std::string> downloadRoot();
    // "config.json" exists and some entry ends in ".safetensors". Never fails.
    static bool isModelFolder(const std::string& path);

private:
    std::filesystem::path folder_;
    std::optional<std::string> knowledgeFolder_;
    std::optional<std::filesystem::path> embedderFolder_;
    std::string system_;
    Backing backing_;
};

}  // namespace ovrane::model
