// What the application start needs to choose and rebuild its answer engine:
// the model folder rules and the on-device engine of the model host, the
// knowledge folder rules and warm-up, the model lock, and the model pre-load
// of the first-run pages. The application uses system(); tests put stand-ins
// in its place.
#pragma once

#include "ovrane/kit/answer/answer_engine.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace ovrane::model {
class ModelHost;
}

namespace ovrane::app {

// Thrown by EngineServices::loadModel when the load was stopped (by the
// caller's stop token or by the host itself): not a failure.
struct ModelLoadStopped {};

// What a user reads for a failed answer or model load: the error's own
// description (the model host's failures describe themselves in Korean), else
// the place's `fallback`.
std::string failureText(const std::exception_ptr& error, std::string_view fallback);

// What an opened knowledge base says of itself (for the settings notes).
struct OpenKnowledgeBase {
    std::string built;  // the build date, as the base states it
    std::int64_t chunkCount = 0;
    bool hasVectors = false;
    bool operator==(const OpenKnowledgeBase&) const = default;
};

class EngineServices {
public:
    virtual ~EngineServices() = default;

    // A folder the on-device engine can load.
    virtual bool isModelFolder(const std::string& path) const = 0;
    // Model folder candidates for this computer's tier, best first.
    virtual std::vector<std::string> defaultModelFolders() const = 0;
    // The on-device engine over a model folder (one that isModelFolder
    // accepted), with the knowledge folder when one resolved.
    virtual std::shared_ptr<const AnswerEngine> onDeviceEngine(const std::string& modelFolder,
                                                               const std::optional<std::string>& knowledgeFolder) const = 0;
    // Drops the loaded model (and the lock with it); may return before it is done.
    virtual void unloadModel() const = 0;
    // Removes the model lock unless another running process of this application
    // holds it. Synchronous; never fails.
    virtual void releaseLeftoverLock() const = 0;

    virtual bool isKnowledgeFolder(const std::string& path) const;
    virtual std::vector<std::string> defaultKnowledgeFolders() const;
    // The folder the program uses for a "modelFolder" or "knowledgeFolder"
    // setting text: a set one (blanks too) stands alone; an empty one falls
    // back to the first default folder that passes the folder test.
    std::optional<std::string> resolveModelFolder(const std::string& setting) const;
    std::optional<std::string> resolveKnowledgeFolder(const std::string& setting) const;
    // Opens the knowledge base and fills its name caches on a detached
    // low-priority thread; returns at once; failures are dropped.
    virtual void warmUpKnowledge(const std::string& folder) const;
    // The knowledge base this process already opened for `folder`, or none; it
    // never opens one, so the answer is as cheap as a lookup.
    virtual std::optional<OpenKnowledgeBase> openKnowledgeBase(const std::string& folder) const;
    // The sentence-embedder folder the knowledge search would use, or none
    // (this build's default: none). Reads only the file system.
    virtual std::optional<std::string> embedderFolder() const;
    // Loads the model of `folder` into the host (or finds it held), calling
    // `progress` with status lines from any thread; then lets the model go.
    // Throws ModelLoadStopped, or an `Error` whose description the user may
    // read (empty when there is none to show). Default: Error("").
    virtual void loadModel(const std::string& folder, const std::function<void(std::string)>& progress,
                           std::stop_token stop) const;
    // The use of the model is over: the host's idle countdown starts. Default: nothing.
    virtual void modelFinished() const;

    // The model host of this process.
    static std::unique_ptr<EngineServices> system();
};

// The warm-up itself, on the calling thread: opens the folder's knowledge base
// and reads its dotted names and name catalogs once. Never throws.
void warmUpKnowledgeNow(const std::string& folder);

// loadModel through `host`: Stopped becomes ModelLoadStopped; the host's
// failures are ModelErrors, whose Korean text the conversation shows for the
// same failure.
void loadModelInto(model::ModelHost& host, const std::string& folder,
                   const std::function<void(std::string)>& progress, std::stop_token stop);

}  // namespace ovrane::app
