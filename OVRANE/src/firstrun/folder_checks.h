// What the prepare page and the settings window say of a folder that resolves
// but cannot serve, as the Korean text the user reads (none when nothing is
// wrong): a model folder as the model host's own check reads it (model type,
// configuration, tokenizer, chat template), a damaged knowledge base, and a
// sentence embedder that cannot run because the OpenBLAS it opens is missing.
//
// Threads: the model and embedder checks are quick and may run on any thread.
// The knowledge check reads the whole database, so it runs on a thread of its
// own and its outcome is kept per folder and file state: until it is known
// the answer is none, and changed() (on the main thread) announces it.
#pragma once

#include <QtCore/QObject>

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace ovrane::app {

class FolderChecks : public QObject {
    Q_OBJECT

public:
    // The program's, over the OpenBLAS library this build opens.
    static FolderChecks& shared();
    explicit FolderChecks(std::string blasLibrary, QObject* parent = nullptr);

    static std::optional<std::string> modelProblem(const std::string& folder);
    std::optional<std::string> knowledgeProblem(const std::string& folder);
    // For an embedder folder that resolves.
    std::optional<std::string> embedderProblem() const;

    static constexpr std::string_view embedderText =
        "bge-m3 모델은 있지만 OpenBLAS가 없어서 낱말로만 찾아요. 터미널에서 sudo apt install libopenblas0-pthread로 "
        "설치해 주세요.";

signals:
    void changed();

private:
    // The folder with the size and modification time of its two files.
    static std::string stateKey(const std::string& folder);

    std::string blasLibrary_;
    std::mutex mutex_;
    std::map<std::string, std::optional<std::string>> known_;  // by stateKey
    std::set<std::string> running_;
};

}  // namespace ovrane::app
