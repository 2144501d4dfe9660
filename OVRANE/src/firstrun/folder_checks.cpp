/*
 * The model and OpenBLAS checks work out their answer within the call, while the knowledge check
 * looks up a kept outcome and starts a background run when there is none. A caller asks again
 * after changed() and then finds the outcome in known_. The mutex guards known_ and running_,
 * which callers and check threads share.
 */
#include "firstrun/folder_checks.h"

#include "ovrane/kit/system/error_line.h"
#include "ovrane/knowledge/knowledge_check.h"
#include "ovrane/knowledge/knowledge_folder.h"
#include "ovrane/model/model_error.h"

#include <QtCore/QMetaObject>

#include <filesystem>
#include <system_error>
#include <thread>

namespace ovrane::app {

FolderChecks& FolderChecks::shared() {
    static auto* checks = new FolderChecks(OVRANE_OPENBLAS_PATH);  // never destroyed: checks may still run at exit
    return *checks;
}

FolderChecks::FolderChecks(std::string blasLibrary, QObject* parent)
    : QObject(parent), blasLibrary_(std::move(blasLibrary)) {}

std::optional<std::string> FolderChecks::modelProblem(const std::string& folder) {
    if (auto error = model::ModelError::checkFolder(folder)) return error->description();
    return std::nullopt;
}

std::optional<std::string> FolderChecks::embedderProblem() const {
    std::error_code ec;
    if (std::filesystem::exists(blasLibrary_, ec)) return std::nullopt;
    return std::string(embedderText);
}

// A missing file counts as "0 0", so a database that appears or is rewritten later gives a new key
// and with it a new check.
std::string FolderChecks::stateKey(const std::string& folder) {
    std::string key = folder;
    for (const auto& file : {knowledge::KnowledgeFolder::databasePath(folder), knowledge::KnowledgeFolder::vectorPath(folder)}) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(file, ec);
        const auto time = std::filesystem::last_write_time(file, ec);
        key += '\n' + std::to_string(ec ? 0 : size) + ' ' + std::to_string(ec ? 0 : time.time_since_epoch().count());
    }
    return key;
}

std::optional<std::string> FolderChecks::knowledgeProblem(const std::string& folder) {
    const std::string key = stateKey(folder);
    {
        std::lock_guard lock(mutex_);
        if (auto it = known_.find(key); it != known_.end()) return it->second;
        // The insert fails when this same state is already being checked, so repeated redraws
        // start one thread, not several.
        if (!running_.insert(key).second) return std::nullopt;
    }
    auto work = [this, folder, key] {
        std::optional<std::string> text;
        if (auto finding = knowledge::KnowledgeCheck::run(folder)) {
            text = knowledge::KnowledgeCheck::text(finding->problem);
            // The database's own words, for whoever reads the log.
            ovrane::sys::errorLine("the knowledge base in " + folder + " is damaged: " + finding->detail);
        }
        {
            // Both changes happen under one lock: in between, a caller would find the key in
            // neither container and start the same check again.
            std::lock_guard lock(mutex_);
            running_.erase(key);
            known_[key] = text;
        }
        QMetaObject::invokeMethod(this, [this] { emit changed(); }, Qt::QueuedConnection);
    };
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error&) {
        std::lock_guard lock(mutex_);
        // Otherwise the key would count as running for good and this state would never be checked.
        running_.erase(key);
    }
    return std::nullopt;
}

}  // namespace ovrane::app
