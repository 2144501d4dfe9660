// The failures of the on-device model that reach the user: a model folder that
// is gone, a model lock that the sibling video application held too long or
// that cannot be made, and every failure of the runtime while it loads a
// folder or writes a reply. Descriptions are Korean and say what to do; the
// conversation shows them as the answer's failure and the first-run pages as
// the model row's failure, so both read the same text for the same fault.
#pragma once

#include "ovrane/kit/text/error.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <string>

namespace ovrane::model {

class ModelError : public text::Error {
public:
    enum class Kind {
        folderMissing,        // the folder no longer holds a model
        lockTimeout,          // the video application kept the lock
        lockUnavailable,      // the lock folder cannot be made
        folderUnusable,       // files missing, damaged or of a model the runtime does not read
        tokenizerBroken,      // tokenizer.json is missing or cannot be used
        templateMissing,      // the folder has no chat template (not a chat model)
        templateBroken,       // the chat template cannot be read or rendered
        modelUnsupported,     // a configuration or weight set the runtime cannot run
        outOfMemory,          // memory ran out while loading or replying
        loadFailed,           // any other failure while loading
        conversationTooLong,  // the prompt is past the model's positions
        replyFailed,          // any other failure while replying
    };

    // Where a failure of the runtime happened: its meaning, and so what the
    // user can do, depends on it.
    enum class Step { lock, load, reply };

    static ModelError folderMissing(std::string path) {
        std::string description = "모델 폴더를 찾지 못했어요: " + path;
        return ModelError(Kind::folderMissing, std::move(description), std::move(path));
    }
    static ModelError lockTimeout() {
        return ModelError(Kind::lockTimeout, "영상 작업이 길어져서 지금은 답할 수 없어요. 잠시 뒤에 다시 시도해 주세요.", {});
    }
    static ModelError lockUnavailable(std::string path);
    // The error of `kind`; an empty path for the kinds that carry one.
    static ModelError of(Kind kind);
    // What loading `folder` would fail with, told from its small files without
    // reading the weights or the tokenizer: not a model folder (folderMissing),
    // a model type the runtime does not read (modelUnsupported), another
    // configuration it cannot use (folderUnusable), no tokenizer.json
    // (tokenizerBroken), no chat template or one that does not compile
    // (templateMissing, templateBroken). None when these pass.
    static std::optional<ModelError> checkFolder(const std::filesystem::path& folder);

    // The error a user reads for `failure`, thrown at `step`: the runtime's
    // typed failures, running out of memory, the file system's errors, and any
    // other exception at the load and reply steps. None for a ModelError (it
    // already is one) and for what is not a failure of the model (the host's
    // Stopped, a lock step's other exceptions). The failure's own text, for
    // developers, goes to standard error when it is turned into one.
    static std::optional<ModelError> forUser(const std::exception_ptr& failure, Step step);
    // Runs `work`; what it throws leaves as forUser gives it, else unchanged.
    template <class Work>
    static decltype(auto) translating(Step step, Work&& work) {
        try {
            return work();
        } catch (...) {
            if (auto error = forUser(std::current_exception(), step)) throw *error;
            throw;
        }
    }

    Kind kind() const { return kind_; }
    // The folder of folderMissing and lockUnavailable; empty otherwise.
    const std::string& path() const { return path_; }

    friend bool operator==(const ModelError& a, const ModelError& b) {
        return a.kind_ == b.kind_ && a.path_ == b.path_;
    }

private:
    ModelError(Kind kind, std::string description, std::string path)
        : text::Error(std::move(description)), kind_(kind), path_(std::move(path)) {}
    Kind kind_;
    std::string path_;
};

}  // namespace ovrane::model
