// libFuzzer target of a model folder's config.json: any bytes either give a
// configuration or fail with the folder's or the decoder's load error (never
// another exception, never a crash), and every reading of a configuration
// works.
#include "gemma/gemma_config.h"
#include "ovrane/runtime/gemma_model.h"
#include "ovrane/runtime/model_folder.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ovrane::runtime;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const ModelConfig config = ModelConfig::parse(text);
        (void)config.integer("hidden_size");
        (void)config.eosTokenIds();
        (void)config.quantizationFor("model.layers.0.mlp.gate_proj");
        (void)GemmaConfig::parse(config.text);
    } catch (const ModelFolder::Failure&) {
    } catch (const GemmaModel::Failure&) {
    }
    return 0;
}
