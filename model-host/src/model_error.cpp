#include "ovrane/model/model_error.h"

#include "ovrane/kit/system/error_line.h"
#include "ovrane/runtime/chat_template.h"
#include "ovrane/runtime/gemma_model.h"
#include "ovrane/runtime/model_folder.h"
#include "ovrane/runtime/safetensors_failure.h"
#include "ovrane/runtime/tokenizer.h"

#include <filesystem>
#include <new>

namespace ovrane::model {

namespace {

// What a user can do about a damaged or unusable folder.
constexpr std::string_view otherFolder = " 모델을 다시 받거나 설정 > 모델에서 다른 폴더를 골라 주세요.";

std::string text(ModelError::Kind kind) {
    using K = ModelError::Kind;
    switch (kind) {
        case K::folderUnusable:
            return "이 모델 폴더를 쓸 수 없어요. 지원하지 않는 모델이거나, 받다가 끊겨 파일이 빠졌거나 망가졌을 수 "
                   "있어요." + std::string(otherFolder);
        case K::tokenizerBroken:
            return "모델 폴더의 tokenizer.json이 없거나 쓸 수 없는 형식이에요." + std::string(otherFolder);
        case K::templateMissing:
            return "이 모델 폴더에는 대화 템플릿이 없어서 질문을 보낼 수 없어요. 대화용(-it) 모델을 받거나 설정 > 모델에서 "
                   "골라 주세요.";
        case K::templateBroken: return "이 모델의 대화 템플릿을 쓸 수 없어요." + std::string(otherFolder);
        case K::modelUnsupported:
            return "이 폴더의 모델은 지원하지 않는 형식이에요. Gemma 4 모델을 받거나 설정 > 모델에서 다른 폴더를 골라 "
                   "주세요.";
        case K::outOfMemory: return "메모리가 모자라 모델을 쓰지 못했어요. 다른 프로그램을 닫고 다시 시도해 주세요.";
        case K::loadFailed:
            return "모델을 불러오지 못했어요. 같은 일이 되풀이되면 모델을 다시 받거나 설정 > 모델에서 다른 폴더를 골라 "
                   "주세요.";
        case K::conversationTooLong:
            return "대화가 모델이 한 번에 읽을 수 있는 길이를 넘었어요. 새 대화를 시작하거나 질문을 짧게 줄여 주세요.";
        case K::replyFailed:
            return "모델이 답을 만들지 못했어요. 같은 일이 되풀이되면 모델을 다시 받거나 설정 > 모델에서 다른 폴더를 골라 "
                   "주세요.";
        case K::folderMissing:
        case K::lockTimeout:
        case K::lockUnavailable: break;
    }
    return {};
}

}  // namespace

ModelError ModelError::lockUnavailable(std::string path) {
    std::string description = "모델 잠금 폴더를 만들지 못했어요: " + path + ". 이 경로에 폴더를 만들 수 있는지 확인해 주세요.";
    return ModelError(Kind::lockUnavailable, std::move(description), std::move(path));
}

ModelError ModelError::of(Kind kind) {
    switch (kind) {
        case Kind::folderMissing: return folderMissing({});
        case Kind::lockTimeout: return lockTimeout();
        case Kind::lockUnavailable: return lockUnavailable({});
        default: return ModelError(kind, text(kind), {});
    }
}

namespace {

// The user reads the Korean text; the runtime's own words, meant for whoever
// looks into the fault, go to the program's standard error (the session's log).
void logDetail(const std::exception_ptr& failure, ModelError::Step step) {
    const char* where = step == ModelError::Step::lock   ? "taking the model lock"
                        : step == ModelError::Step::load ? "loading the model"
                                                         : "replying";
    std::string detail;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        detail = e.what();
    } catch (...) {
    }
    sys::errorLine(std::string("model failure while ") + where + ": " + detail);
}

std::optional<ModelError> mapped(const std::exception_ptr& failure, ModelError::Step step) {
    using Kind = ModelError::Kind;
    if (step == ModelError::Step::lock) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::filesystem::filesystem_error& e) {
            return ModelError::lockUnavailable(e.path1().string());
        } catch (...) {
            return std::nullopt;
        }
    }
    const bool loading = step == ModelError::Step::load;
    try {
        std::rethrow_exception(failure);
    } catch (const ModelError&) {
        return std::nullopt;
    } catch (const runtime::ModelFolder::Failure&) {
        // Also an unsupported model type or quantisation, and damaged weights:
        // the runtime does not tell these apart.
        return ModelError::of(Kind::folderUnusable);
    } catch (const runtime::SafetensorsFailure&) {
        return ModelError::of(Kind::folderUnusable);
    } catch (const runtime::Tokenizer::Failure&) {
        return ModelError::of(Kind::tokenizerBroken);
    } catch (const runtime::ChatTemplate::Missing&) {
        return ModelError::of(Kind::templateMissing);
    } catch (const runtime::ChatTemplate::Failure&) {
        return ModelError::of(Kind::templateBroken);
    } catch (const runtime::GemmaModel::Failure&) {
        // While loading: a configuration or weights the decoder cannot run.
        // While replying: the context past the model's positions (a token id
        // outside the vocabulary, the other reply-time failure, is a
        // tokenizer that does not match the weights and cannot be told apart).
        return ModelError::of(loading ? Kind::modelUnsupported : Kind::conversationTooLong);
    } catch (const std::bad_alloc&) {
        return ModelError::of(Kind::outOfMemory);
    } catch (const std::filesystem::filesystem_error&) {
        return ModelError::of(loading ? Kind::folderUnusable : Kind::replyFailed);
    } catch (const std::exception&) {
        return ModelError::of(loading ? Kind::loadFailed : Kind::replyFailed);
    } catch (...) {
        // Not a failure: the host's and the engine's stop signals.
        return std::nullopt;
    }
}

}  // namespace

std::optional<ModelError> ModelError::forUser(const std::exception_ptr& failure, Step step) {
    if (!failure) return std::nullopt;
    auto error = mapped(failure, step);
    if (error) logDetail(failure, step);
    return error;
}

}  // namespace ovrane::model
