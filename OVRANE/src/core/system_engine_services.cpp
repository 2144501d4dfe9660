#include "core/engine_services.h"

#include "ovrane/engine/model_tier.h"
#include "ovrane/kit/answer/prompts.h"
#include "ovrane/model/model_host.h"
#include "ovrane/model/on_device_answer_engine.h"
#include "ovrane/model/query_embedder.h"

#include <system_error>
#include <thread>

namespace ovrane::app {

void loadModelInto(model::ModelHost& host, const std::string& folder,
                   const std::function<void(std::string)>& progress, std::stop_token stop) {
    try {
        // The container is let go at once: the host keeps the model.
        host.container(folder, progress, stop);
    } catch (const model::ModelHost::Stopped&) {
        throw ModelLoadStopped{};
    }
}

namespace {

// The model host of this process and its on-device engine.
class SystemEngineServices : public EngineServices {
public:
    bool isModelFolder(const std::string& path) const override {
        return model::OnDeviceAnswerEngine::isModelFolder(path);
    }
    std::vector<std::string> defaultModelFolders() const override {
        return model::OnDeviceAnswerEngine::defaultFolders(engine::ModelTier::forThisPC(std::nullopt));
    }
    // The embedder folder and the system prompt are read anew for every engine.
    std::shared_ptr<const AnswerEngine> onDeviceEngine(const std::string& modelFolder,
                                                       const std::optional<std::string>& knowledgeFolder) const override {
        return std::make_shared<model::OnDeviceAnswerEngine>(modelFolder, knowledgeFolder,
                                                             model::QueryEmbedder::resolvedFolder(),
                                                             std::string(Prompts::system));
    }
    // Not awaited: the new engine is in place while the old model goes.
    void unloadModel() const override {
        try {
            std::thread([] { model::ModelHost::shared().unload(); }).detach();
        } catch (const std::system_error&) {
            model::ModelHost::shared().unload();
        }
    }
    void releaseLeftoverLock() const override { model::ModelHost::releaseLeftoverLock(); }
    void loadModel(const std::string& folder, const std::function<void(std::string)>& progress,
                   std::stop_token stop) const override {
        loadModelInto(model::ModelHost::shared(), folder, progress, stop);
    }
    void modelFinished() const override { model::ModelHost::shared().finished(); }
    std::optional<std::string> embedderFolder() const override {
        auto folder = model::QueryEmbedder::resolvedFolder();
        return folder ? std::optional<std::string>(folder->string()) : std::nullopt;
    }
};

}  // namespace

std::unique_ptr<EngineServices> EngineServices::system() { return std::make_unique<SystemEngineServices>(); }

}  // namespace ovrane::app
