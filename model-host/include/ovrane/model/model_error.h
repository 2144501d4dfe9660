// The failures of the on-device model host that reach the user: a model folder
// that is gone, and a model lock that the sibling video application held too
// long. Descriptions are Korean; they are shown as the answer's failure.
#pragma once

#include "ovrane/kit/error.h"

#include <string>

namespace ovrane::model {

class ModelError : public Error {
public:
    enum class Kind { folderMissing, lockTimeout };

    static ModelError folderMissing(std::string path) {
        std::string description = "모델 폴더를 찾지 못했어요: " + path;
        return ModelError(Kind::folderMissing, std::move(description), std::move(path));
    }
    static ModelError lockTimeout() {
        return ModelError(Kind::lockTimeout, "영상 작업이 길어져서 지금은 답할 수 없어요. 잠시 뒤에 다시 시도해 주세요.", {});
    }

    Kind kind() const { return kind_; }
    // The folder of folderMissing; empty otherwise.
    const std::string& path() const { return path_; }

    friend bool operator==(const ModelError& a, const ModelError& b) {
        return a.kind_ == b.kind_ && a.path_ == b.path_;
    }

private:
    ModelError(Kind kind, std::string description, std::string path)
        : Error(std::move(description)), kind_(kind), path_(std::move(path)) {}
    Kind kind_;
    std::string path_;
};

}  // namespace ovrane::model
