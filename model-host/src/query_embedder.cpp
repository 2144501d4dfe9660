/*
 * Turns a query text into a unit-length vector with an encoder loaded from a model folder, and
 * finds such a folder. At most one encoder is cached: the same folder reuses it, another folder
 * replaces it and unload() drops it. The mutex covers only that cached state, so loading and
 * encoding run outside it. Each call holds its own shared pointer, which keeps its encoder alive
 * if the cache lets go meanwhile.
 */
#include "ovrane/model/query_embedder.h"

#include "folder_entries.h"
#include "ovrane/kit/system/platform.h"
#include "ovrane/runtime/work_buffers.h"
#include "ovrane/runtime/model_folder.h"

#include <cmath>

namespace ovrane::model {

namespace fs = std::filesystem;

// Looks only at direct entries and at the exact lower-case suffix. A folder that cannot be opened
// counts as holding none, and a failed increment(ec) yields the end iterator, which stops the
// loop.
bool holdsSafetensors(const std::string& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return false;
    for (; it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.ends_with(".safetensors")) return true;
    }
    return false;
}

QueryEmbedder::QueryEmbedder(Loader loader) : loader_(std::move(loader)) {}

QueryEmbedder& QueryEmbedder::shared() {
    runtime::workBuffers::prepare();
    // The object is never deleted, so no destructor runs at exit while another thread may still be
    // embedding.
    static QueryEmbedder* const embedder = new QueryEmbedder(defaultLoader());
    return *embedder;
}

std::vector<int32_t> QueryEmbedder::cut(std::vector<int32_t> ids) {
    if (ids.size() > maxTokens) {
        // The final id takes the last slot that is kept: with maxTokens 384, 385 ids become the
        // first 383 and then the 385th.
        ids[maxTokens - 1] = ids.back();
        ids.resize(maxTokens);
    }
    return ids;
}

std::vector<float> QueryEmbedder::vector(const std::string& text, const fs::path& folder) {
    std::shared_ptr<const Encoder> encoder;
    uint64_t ticket = 0;
    {
        std::lock_guard lock(mutex_);
        if (container_ && folder_ == folder) {
            encoder = container_;
        } else {
            container_.reset();
            folder_.reset();
            ticket = unloads_;
        }
    }
    if (!encoder) {
        encoder = loader_(folder);
        std::lock_guard lock(mutex_);
        // An unload() during the load has raised unloads_. This call still uses its encoder then,
        // but does not put it back into the cache.
        if (unloads_ == ticket) {
            container_ = encoder;
            folder_ = folder;
        }
    }

    const std::vector<int32_t> ids = cut(encoder->encode(text));
    const std::vector<float> states = encoder->lastHiddenStates(ids);
    const size_t hidden = encoder->hiddenSize();
    if (ids.empty() || hidden == 0 || states.size() < hidden) throw EmbedError();
    std::vector<float> first(states.begin(), states.begin() + std::ptrdiff_t(hidden));
    // Summed in double because a float such as 1e30 squares to 1e60, beyond the range of float.
    double squares = 0;
    for (float v : first) squares += double(v) * double(v);
    const double length = std::sqrt(squares);
    // A zero or non-finite state has no direction; dividing would hand the
    // search a vector of NaN.
    if (!(length > 0) || !std::isfinite(length)) throw EmbedError();
    for (float& v : first) v = float(double(v) / length);
    return first;
}

bool QueryEmbedder::isLoaded() const {
    std::lock_guard lock(mutex_);
    return container_ != nullptr;
}

void QueryEmbedder::unload() {
    // Declared outside the locked block so that, if this is the last owner, the encoder is
    // destroyed after the mutex is released.
    std::shared_ptr<const Encoder> dropped;
    {
        std::lock_guard lock(mutex_);
        ++unloads_;
        dropped = std::move(container_);
        container_.reset();
        folder_.reset();
        if (dropped) runtime::workBuffers::clear();
    }
}

std::vector<std::string> QueryEmbedder::defaultFolders() {
    std::vector<std::string> out;
    // Earlier entries win in resolvedFolder(), and an empty BGE_M3 counts as unset.
    if (auto set = sys::Platform::environment("BGE_M3"); set && !set->empty()) out.push_back(*set);
    if (auto data = sys::Platform::appDataDirectory()) out.push_back(*data + "/models/bge-m3-mlx-fp16");
    out.push_back((fs::path(sys::Platform::homeDirectory()) / "ovrane-chat/models/bge-m3").string());
    return out;
}

bool QueryEmbedder::isEmbedderFolder(const std::string& path) {
    try {
        auto config = runtime::readFolderJSON(fs::path(path) / "config.json");
        if (!config || !config->is_object()) return false;
        auto type = config->find("model_type");
        if (type == config->end() || !type->is_string() || type->get<std::string>() != "xlm-roberta") return false;
    } catch (const std::exception&) {
        return false;
    }
    return holdsSafetensors(path);
}

std::optional<fs::path> QueryEmbedder::resolvedFolder() {
    for (const std::string& candidate : defaultFolders())
        if (isEmbedderFolder(candidate)) return fs::path(candidate);
    return std::nullopt;
}

}  // namespace ovrane::model
