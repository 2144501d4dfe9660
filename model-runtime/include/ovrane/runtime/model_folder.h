// A model folder as the runtime reads it: config.json (with a nested text
// configuration and the `quantization` block) and its safetensors weights,
// single or sharded, all mapped and checked at load. Packed 4- and 8-bit
// weights are checked against their scales and biases. Immutable once loaded.
#pragma once

#include "ovrane/kit/text/error.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ovrane::runtime {

class SafetensorsFile;
struct TensorView;

struct ModelConfig {
    struct Quantization {
        int64_t groupSize = 64;
        int64_t bits = 4;
        // Why the runtime cannot read weights quantised so (bits or mode it
        // lacks); empty when it can. A module's own setting is refused only
        // when its weights are read, so that settings for parts of a folder
        // the runtime never reads (vision or audio towers) do not matter.
        std::string unsupported;
    };

    nlohmann::json raw;   // config.json as read
    nlohmann::json text;  // "text_config" when present, else the whole file
    std::string modelType;
    std::string textModelType;  // the nested configuration's type, else modelType
    std::optional<Quantization> quantization;
    // Per-module settings of mixed quantisation, keyed by module path.
    std::map<std::string, Quantization> quantizationOverrides;

    // The model types whose folders this runtime reads.
    static bool supports(std::string_view modelType);
    // An integer setting, from the text configuration first, then the top level.
    std::optional<int64_t> integer(std::string_view key) const;
    // "eos_token_id" as one id or a list, from either level.
    std::vector<int32_t> eosTokenIds() const;
    // Quantisation of the module `path` (a tensor name without ".weight").
    // Throws ModelFolder::Failure when its setting is one the runtime cannot read.
    std::optional<Quantization> quantizationFor(std::string_view modulePath) const;

    // Throws ModelFolder::Failure on a malformed or unsupported configuration.
    static ModelConfig parse(std::string_view json);
};

class ModelFolder {
public:
    struct Failure : text::Error {
        using text::Error::Error;
    };

    // config.json larger than this is refused; real ones are a few kilobytes.
    static constexpr uintmax_t maxConfigBytes = 16u << 20;

    ModelFolder();
    static ModelFolder load(const std::filesystem::path& folder);

    const std::filesystem::path& folder() const { return folder_; }
    const ModelConfig& config() const { return config_; }
    const std::map<std::string, TensorView>& tensors() const;
    const TensorView* tensor(std::string_view name) const;
    // A weight as floats: float dtypes converted, packed weights dequantised
    // with their scales and biases (name is the ".weight" tensor).
    std::vector<float> weightAsFloats(std::string_view name) const;
    // Throws Failure when a weights file changed on disk since the load (see
    // SafetensorsFile::unchanged): the mapped weights can no longer be read
    // safely, and the model must be loaded again. Checked before each pass.
    void checkUnchanged() const;
    // Copies `n` bytes of a tensor, from `at` (a pointer into its data), to
    // `out`, read from its file (see SafetensorsFile::copy).
    void copy(const std::byte* at, size_t n, std::byte* out) const;
    // Runs `body`, which reads tensors through their mapping; false when a
    // read faulted because a file was cut under it. The body follows
    // MappedReadGuard's contract: it only reads and writes memory made
    // beforehand.
    template <class F>
    bool readMapped(F&& body) const {
        return readMapped([](void* f) { (*static_cast<std::remove_reference_t<F>*>(f))(); },
                          const_cast<void*>(static_cast<const void*>(&body)));
    }
    bool readMapped(void (*body)(void*), void* context) const;

private:
    std::filesystem::path folder_;
    ModelConfig config_;
    // The weight files and their tensors, shared by copies (never changed
    // after the load).
    struct Weights;
    std::shared_ptr<Weights> weights_;
};

// Reads a small JSON file of a model folder; none when the file does not exist.
// Throws ModelFolder::Failure when it is too large or not JSON.
std::optional<nlohmann::json> readFolderJSON(const std::filesystem::path& file);

}  // namespace ovrane::runtime
