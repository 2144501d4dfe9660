#include "ovrane/model/model_host.h"
#include "ovrane/model/query_embedder.h"

namespace ovrane::model {

// Until the decoder and the encoder of the runtime are part of the build,
// loading fails like an unreadable folder.
ModelHost::Loader ModelHost::defaultLoader() {
    return [](const std::filesystem::path& folder) -> std::shared_ptr<const runtime::LanguageModel> {
        throw Error("이 빌드는 모델 폴더를 읽을 수 없어요: " + folder.string());
    };
}

QueryEmbedder::Loader QueryEmbedder::defaultLoader() {
    return [](const std::filesystem::path& folder) -> std::shared_ptr<const Encoder> {
        throw Error("이 빌드는 임베딩 폴더를 읽을 수 없어요: " + folder.string());
    };
}

}  // namespace ovrane::model
