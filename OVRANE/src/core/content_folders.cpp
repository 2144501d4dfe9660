/*
 * Builds the installer's three folder tests as closures that each hold the shared services
 * pointer, so the services live as long as any copy of the returned environment does.
 */
#include "core/content_folders.h"

namespace ovrane::app {

content::ContentInstaller::Environment contentEnvironment(std::shared_ptr<const EngineServices> services) {
    content::ContentInstaller::Environment env;
    env.modelFolderResolves = [services](const std::string& setting) {
        return services->resolveModelFolder(setting).has_value();
    };
    env.embedderResolves = [services] { return services->embedderFolder().has_value(); };
    env.knowledgeFolderResolves = [services](const std::string& setting) {
        return services->resolveKnowledgeFolder(setting).has_value();
    };
    return env;
}

}  // namespace ovrane::app
