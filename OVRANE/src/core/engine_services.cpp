/*
 * Turns folder settings into usable folders and gives the service interface its default behaviour.
 * Knowledge calls go to the knowledge library, while the defaults for the embedder and the model
 * load offer nothing. Warm-up runs on a thread of its own and swallows its failures, so callers
 * need not wait or handle errors.
 */
#include "core/engine_services.h"

#include "ovrane/kit/text/error.h"
#include "ovrane/knowledge/infra_references.h"
#include "ovrane/knowledge/knowledge_base.h"

#include <sys/resource.h>
#include <unistd.h>

#include <thread>

namespace ovrane::app {

bool EngineServices::isKnowledgeFolder(const std::string& path) const {
    return knowledge::KnowledgeBase::isKnowledgeFolder(path);
}

std::vector<std::string> EngineServices::defaultKnowledgeFolders() const {
    return knowledge::KnowledgeBase::defaultFolders();
}

namespace {

// The candidates are asked for only when the setting is empty. With candidates /x and /y of which
// only /y passes, an empty setting gives /y, but a setting of /z that fails the test gives none.
template <class IsFolder, class Candidates>
std::optional<std::string> resolveFolder(const std::string& setting, IsFolder isFolder, Candidates candidates) {
    if (!setting.empty()) return isFolder(setting) ? std::optional<std::string>(setting) : std::nullopt;
    for (const auto& candidate : candidates()) {
        if (isFolder(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> EngineServices::resolveModelFolder(const std::string& setting) const {
    // Both closures call virtual methods, so the derived class's own folder test and candidates
    // decide.
    return resolveFolder(
        setting, [this](const std::string& path) { return isModelFolder(path); },
        [this] { return defaultModelFolders(); });
}

std::optional<std::string> EngineServices::resolveKnowledgeFolder(const std::string& setting) const {
    return resolveFolder(
        setting, [this](const std::string& path) { return isKnowledgeFolder(path); },
        [this] { return defaultKnowledgeFolders(); });
}

std::optional<OpenKnowledgeBase> EngineServices::openKnowledgeBase(const std::string& folder) const {
    std::shared_ptr<knowledge::KnowledgeBase> kb = knowledge::KnowledgeBase::ifOpen(folder);
    if (!kb) return std::nullopt;
    return OpenKnowledgeBase{kb->built(), static_cast<std::int64_t>(kb->chunkCount()), kb->hasVectors()};
}

// The error must hold an exception, since rethrowing a null pointer is undefined. An exception of
// another type, or one with an empty description, falls through to the fallback.
std::string failureText(const std::exception_ptr& error, std::string_view fallback) {
    try {
        std::rethrow_exception(error);
    } catch (const text::Error& e) {
        if (!e.description().empty()) return e.description();
    } catch (...) {
    }
    return std::string(fallback);
}

std::optional<std::string> EngineServices::embedderFolder() const { return std::nullopt; }

void EngineServices::loadModel(const std::string&, const std::function<void(std::string)>&, std::stop_token) const {
    // The empty description makes failureText show the caller's fallback.
    throw text::Error("");
}

void EngineServices::modelFinished() const {}

void warmUpKnowledgeNow(const std::string& folder) {
    try {
        std::shared_ptr<knowledge::KnowledgeBase> kb = knowledge::KnowledgeBase::shared(folder);
        (void)kb->dottedNames();
        knowledge::InfraReferences::warmUp(kb);
    } catch (...) {
        // Start-up never depends on the knowledge base: the first question
        // opens it again and reports what is wrong there.
    }
}

void EngineServices::warmUpKnowledge(const std::string& folder) const {
    try {
        // The folder is captured by copy because the detached thread outlives this call.
        std::thread([folder] {
            // Background work: on Linux the nice value is per thread.
            (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
            warmUpKnowledgeNow(folder);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the first question warms the caches instead.
    }
}

}  // namespace ovrane::app
