#include "engine_services.h"

namespace ovrane::app {

namespace {

// Until the on-device model host is part of the build, no folder is a model
// folder and the preview engine answers.
class SystemEngineServices : public EngineServices {
public:
    bool isModelFolder(const std::string&) const override { return false; }
    std::vector<std::string> defaultModelFolders() const override { return {}; }
    std::shared_ptr<const AnswerEngine> onDeviceEngine(const std::string&,
                                                       const std::optional<std::string>&) const override {
        return nullptr;
    }
    void unloadModel() const override {}
    void releaseLeftoverLock() const override {}
};

}  // namespace

std::unique_ptr<EngineServices> EngineServices::system() { return std::make_unique<SystemEngineServices>(); }

}  // namespace ovrane::app
