#include "gemma_weights.h"

#include "gemma_internal.h"
#include "ovrane/kit/system/cpu_count.h"
#include "folder/safetensors.h"

#include <sys/mman.h>
#include <unistd.h>

#include <map>

namespace ovrane::runtime {

using namespace gemma;

namespace {

[[noreturn]] void fail(const std::string& what) { throw GemmaModel::Failure("모델을 불러오지 못했어요: " + what); }

// Every weight the decoder reads, with shapes checked against the
// configuration when the model loads.
class WeightReader {
public:
    WeightReader(const ModelFolder& folder, std::string prefix) : folder_(folder), prefix_(std::move(prefix)) {}

    bool has(const std::string& name) const { return find(name) != nullptr; }

    // Rows and columns of a matrix as the products see it (packed words
    // unpacked, stacked matrices counting their rows together); none when
    // the weight is absent or has no shape.
    std::optional<std::pair<int64_t, int64_t>> shape(const std::string& name) const {
        const TensorView* w = find(name);
        if (!w || w->shape.empty()) return std::nullopt;
        int64_t rows = 1, cols = w->shape.back();
        for (size_t i = 0; i + 1 < w->shape.size(); ++i) rows *= w->shape[i];
        if (w->dtype == DType::u32) {
            auto q = folder_.config().quantizationFor(prefix_ + name);
            if (!q || (q->bits != 4 && q->bits != 8)) return std::nullopt;
            cols *= 32 / q->bits;
        }
        return std::pair{rows, cols};
    }

    // A matrix of `rows` x `cols` (stacked matrices count their rows
    // together). `name` is the module path; its ".weight" tensor is read, or
    // the bare name for the stacked experts of unconverted checkpoints.
    Matrix matrix(const std::string& name, int64_t rows, int64_t cols) const {
        std::string full = prefix_ + name;
        const TensorView* w = folder_.tensor(full + ".weight");
        std::string module = full;
        if (!w) w = folder_.tensor(full);
        if (!w) fail("weight " + full + " is missing");
        Matrix m;
        int64_t leading = 1;
        for (size_t i = 0; i + 1 < w->shape.size(); ++i) leading *= w->shape[i];
        if (w->shape.empty()) fail("weight " + full + " has no shape");
        if (w->dtype == DType::u32) {
            auto q = folder_.config().quantizationFor(module);  // present: checked by the folder
            if (!q || (q->bits != 4 && q->bits != 8)) fail("weight " + full + " has unsupported quantisation");
            m.format = q->bits == 4 ? Format::affine4 : Format::affine8;
            m.groupSize = q->groupSize;
            m.cols = w->shape.back() * (32 / q->bits);
            const TensorView* scales = folder_.tensor(module + ".scales");
            const TensorView* biases = folder_.tensor(module + ".biases");
            if (!scales || !biases || scales->dtype != biases->dtype) fail("weight " + full + " lacks scales or biases");
            m.scales = scales->data.data();
            m.biases = biases->data.data();
            m.scaleType = scales->dtype;
            if (m.groupSize % 32 != 0) fail("quantisation groups of " + full + " are not a multiple of 32");
        } else {
            m.format = w->dtype == DType::f32 ? Format::f32 : w->dtype == DType::f16 ? Format::f16 : Format::bf16;
            m.cols = w->shape.back();
        }
        m.rows = leading;
        m.data = w->data.data();
        if (m.rows != rows || m.cols != cols)
            fail("weight " + full + " is " + std::to_string(m.rows) + "x" + std::to_string(m.cols) + ", expected " +
                 std::to_string(rows) + "x" + std::to_string(cols));
        return m;
    }

    // A vector of `size` floats; a size of 1 also accepts a scalar.
    std::vector<float> vector(const std::string& name, int64_t size) const {
        const TensorView* v = find(name);
        if (!v) fail("weight " + prefix_ + name + " is missing");
        if (v->dtype == DType::u32) fail("weight " + prefix_ + name + " is packed, expected floats");
        if (v->elementCount() != size)
            fail("weight " + prefix_ + name + " has " + std::to_string(v->elementCount()) + " values, expected " +
                 std::to_string(size));
        // Read from the file rather than the mapping: a file cut while the
        // model loads is an error, not SIGBUS.
        std::vector<std::byte> bytes(v->data.size());
        folder_.copy(v->data.data(), bytes.size(), bytes.data());
        TensorView own = *v;
        own.data = bytes;
        return own.toFloats();
    }

    const TensorView* find(const std::string& name) const {
        if (auto* t = folder_.tensor(prefix_ + name + ".weight")) return t;
        return folder_.tensor(prefix_ + name);
    }

private:
    const ModelFolder& folder_;
    std::string prefix_;
};

}  // namespace

namespace gemma {

// The 4-bit matrices in their packed form, in one anonymous mapping. The
// packing reads its sources from the files, so their pages are never
// mapped into the process (the files stay mapped for the tensors read a row
// at a time): the weights are resident once.
class PackedWeights {
public:
    PackedWeights() = default;
    PackedWeights(const PackedWeights&) = delete;
    PackedWeights& operator=(const PackedWeights&) = delete;
    ~PackedWeights() {
        if (base_) munmap(base_, size_);
        if (copiesBase_) munmap(copiesBase_, copiesSize_);
    }

    // Copies every matrix of `targets` (the same source listed twice is
    // copied once) into memory of its own, read from the folder's files, and
    // points them at the copies: a product then never reads the mapping, so
    // a file cut under it cannot fault a pass.
    void copy(const std::vector<Matrix*>& targets, const ModelFolder& folder, ThreadPool& pool) {
        struct Part {
            const std::byte* from;
            size_t bytes, offset;
        };
        std::map<const std::byte*, size_t> offsets;  // of each source's data, scales, biases
        std::vector<Part> parts;
        size_t total = 0;
        auto add = [&](const std::byte* from, size_t bytes) {
            if (!from || !offsets.emplace(from, total).second) return;
            parts.push_back({from, bytes, total});
            total += (bytes + 63) / 64 * 64;
        };
        for (Matrix* m : targets) {
            add(m->data, m->rowBytes() * size_t(m->rows));
            if (m->quantized()) {
                add(m->scales, scaleBytes(*m));
                add(m->biases, scaleBytes(*m));
            }
        }
        if (total == 0) return;
        void* base = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (base == MAP_FAILED) fail("cannot reserve memory for the weights");
        copiesBase_ = static_cast<std::byte*>(base);
        copiesSize_ = total;
        madvise(copiesBase_, copiesSize_, MADV_HUGEPAGE);
        // Pieces of at most 8 MB, over the pool's threads.
        constexpr size_t piece = size_t(8) << 20;
        struct Piece {
            const Part* part;
            size_t begin, end;
        };
        std::vector<Piece> pieces;
        for (const Part& p : parts)
            for (size_t b = 0; b < p.bytes; b += piece) pieces.push_back({&p, b, std::min(p.bytes, b + piece)});
        pool.run(pieces.size(), [&](size_t i) {
            const Piece& c = pieces[i];
            folder.copy(c.part->from + c.begin, c.end - c.begin, copiesBase_ + c.part->offset + c.begin);
        });
        auto moved = [&](const std::byte* p) { return p ? copiesBase_ + offsets.at(p) : nullptr; };
        for (Matrix* m : targets) {
            m->data = moved(m->data);
            if (m->quantized()) {
                m->scales = moved(m->scales);
                m->biases = moved(m->biases);
            }
        }
        mprotect(copiesBase_, copiesSize_, PROT_READ);
    }

    // Packs every matrix of `targets` (affine4 matrices that have a packed
    // form; the same source listed twice is packed once) and points them at
    // the packed copies. Panels are packed on the pool's threads, each piece
    // from its rows read out of the folder's files (faulting the mapped pages
    // in would cost more than the packing itself).
    void pack(const std::vector<Matrix*>& targets, const ModelFolder& folder, ThreadPool& pool) {
        std::map<const std::byte*, size_t> offsets;
        std::vector<Matrix*> sources;
        size_t total = 0;
        for (Matrix* m : targets)
            if (offsets.emplace(m->data, total).second) {
                sources.push_back(m);
                total += (kernels::packedBytes(*m) + 63) / 64 * 64;
            }
        if (total == 0) return;
        void* base = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (base == MAP_FAILED) fail("cannot reserve memory for the packed weights");
        base_ = static_cast<std::byte*>(base);
        size_ = total;
        // Large pages: the kernels stream through gigabytes per token.
        madvise(base_, size_, MADV_HUGEPAGE);
        for (Matrix* m : sources) willNeed(*m);
        // Work in pieces of about 64 panels, over the pool's threads.
        struct Piece {
            const Matrix* m;
            int64_t begin, end;
        };
        std::vector<Piece> pieces;
        for (Matrix* m : sources)
            for (int64_t p = 0; p < m->panels(); p += 64) pieces.push_back({m, p, std::min(m->panels(), p + 64)});
        pool.run(pieces.size(), [&](size_t i) {
            const Piece& piece = pieces[i];
            const int64_t first = piece.begin * kernels::panelRows;
            kernels::Matrix rows = piece.m->rowRange(first, std::min(piece.m->rows, piece.end * kernels::panelRows) - first);
            thread_local std::vector<std::byte> data, scales, biases;
            const size_t dataBytes = rows.rowBytes() * size_t(rows.rows);
            data.resize(dataBytes);
            scales.resize(scaleBytes(rows));
            biases.resize(scaleBytes(rows));
            folder.copy(rows.data, dataBytes, data.data());
            folder.copy(rows.scales, scales.size(), scales.data());
            folder.copy(rows.biases, biases.size(), biases.data());
            rows.data = data.data();
            rows.scales = scales.data();
            rows.biases = biases.data();
            kernels::pack(rows, base_ + offsets.at(piece.m->data) + size_t(piece.begin) * piece.m->panelBytes(), 0, rows.panels());
        });
        std::map<const std::byte*, Matrix> packed;
        for (Matrix* m : sources) packed.emplace(m->data, kernels::pack(*m, base_ + offsets.at(m->data), 0, 0));
        for (Matrix* m : targets) *m = packed.at(m->data);
        // The packed copy is only read from now on.
        mprotect(base_, size_, PROT_READ);
    }

private:
    static size_t scaleBytes(const Matrix& m) { return size_t(m.rows * m.groupsPerRow()) * elementSize(m.scaleType); }
    // Read-ahead of a source's pages of the file (the pages around it), for
    // folders that are not in the page cache yet.
    static void willNeed(const Matrix& m) {
        const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
        for (auto [p, n] : {std::pair{m.data, m.rowBytes() * size_t(m.rows)}, {m.scales, scaleBytes(m)}, {m.biases, scaleBytes(m)}}) {
            const uintptr_t begin = uintptr_t(p) / page * page, end = (uintptr_t(p) + n + page - 1) / page * page;
            if (end > begin) madvise(reinterpret_cast<void*>(begin), size_t(end - begin), MADV_WILLNEED);
        }
    }

    std::byte* base_ = nullptr;
    size_t size_ = 0;
    std::byte* copiesBase_ = nullptr;
    size_t copiesSize_ = 0;
};

}  // namespace gemma

namespace {

std::unique_ptr<GemmaModel::Impl> loadImpl(const std::filesystem::path& folderPath, GemmaModel::Options options,
                                            const kernels::Kernels& chosen, int64_t handOffWork) {
    auto impl = std::make_unique<GemmaModel::Impl>();
    impl->folder = ModelFolder::load(folderPath);
    const auto& mc = impl->folder.config();
    if (mc.textModelType != "gemma4" && mc.textModelType != "gemma4_text")
        fail("model type \"" + mc.textModelType + "\" is not a Gemma 4 text model");
    impl->config = GemmaConfig::parse(mc.text);

    std::string prefix;
    bool found = false;
    for (const auto& p : gemmaWeightPrefixes())
        if (impl->folder.tensor(p + "embed_tokens.weight")) {
            prefix = p;
            found = true;
            break;
        }
    if (!found) fail("no embed_tokens weight");
    WeightReader r(impl->folder, prefix);
    auto perLayerTable = r.shape("embed_tokens_per_layer");
    impl->config.settle(
        [&](int64_t l) -> std::optional<int64_t> {
            auto k = r.shape("layers." + std::to_string(l) + ".self_attn.k_proj");
            return k ? std::optional(k->first) : std::nullopt;
        },
        perLayerTable ? std::optional(perLayerTable->second) : std::nullopt);
    const GemmaConfig& c = impl->config;
    const int64_t H = c.hiddenSize, nh = c.heads;

    impl->embed = r.matrix("embed_tokens", c.vocabSize, H);
    impl->head = impl->embed;
    // An untied output matrix, where a converter kept one.
    for (const char* head : {"language_model.lm_head", "lm_head"})
        if (impl->folder.tensor(std::string(head) + ".weight")) {
            impl->head = WeightReader(impl->folder, "").matrix(head, c.vocabSize, H);
            break;
        }
    impl->finalNorm = r.vector("norm", H);
    if (c.perLayerInputSize) {
        const int64_t width = c.layers * c.perLayerInputSize;
        impl->perLayerEmbed = r.matrix("embed_tokens_per_layer", c.perLayerVocabSize, width);
        impl->perLayerProjection = r.matrix("per_layer_model_projection", width, H);
        impl->perLayerProjectionNorm = r.vector("per_layer_projection_norm", c.perLayerInputSize);
    }

    for (int64_t l = 0; l < c.layers; ++l) {
        const auto& kind = c.layer[size_t(l)];
        const std::string at = "layers." + std::to_string(l) + ".";
        Layer w;
        const int64_t D = kind.headDim;
        w.q = r.matrix(at + "self_attn.q_proj", nh * D, H);
        w.o = r.matrix(at + "self_attn.o_proj", H, nh * D);
        w.qNorm = r.vector(at + "self_attn.q_norm", D);
        if (kind.ownsKV) {
            w.k = r.matrix(at + "self_attn.k_proj", kind.kvHeads * D, H);
            w.kNorm = r.vector(at + "self_attn.k_norm", D);
            if (!kind.keyIsValue) {
                w.v = r.matrix(at + "self_attn.v_proj", kind.kvHeads * D, H);
            }
        }
        w.inputNorm = r.vector(at + "input_layernorm", H);
        w.postAttentionNorm = r.vector(at + "post_attention_layernorm", H);
        w.preFeedforwardNorm = r.vector(at + "pre_feedforward_layernorm", H);
        w.postFeedforwardNorm = r.vector(at + "post_feedforward_layernorm", H);
        const TensorView* gate = r.find(at + "mlp.gate_proj");
        if (!gate || gate->shape.size() != 2) fail("weight " + prefix + at + "mlp.gate_proj is missing");
        const int64_t I = gate->shape[0];
        w.gate = r.matrix(at + "mlp.gate_proj", I, H);
        w.up = r.matrix(at + "mlp.up_proj", I, H);
        w.down = r.matrix(at + "mlp.down_proj", H, I);
        if (c.moe) {
            const int64_t E = c.experts, EI = c.expertIntermediateSize;
            w.postFeedforwardNorm1 = r.vector(at + "post_feedforward_layernorm_1", H);
            w.postFeedforwardNorm2 = r.vector(at + "post_feedforward_layernorm_2", H);
            w.preFeedforwardNorm2 = r.vector(at + "pre_feedforward_layernorm_2", H);
            w.router = r.matrix(at + "router.proj", E, H);
            const TensorView* routerScale = r.find(at + "router.scale");
            if (routerScale && routerScale->elementCount() == 1)
                w.routerScale.assign(size_t(H), r.vector(at + "router.scale", 1)[0]);
            else
                w.routerScale = r.vector(at + "router.scale", H);
            w.perExpertScale = r.vector(at + "router.per_expert_scale", E);
            Matrix gates, ups, downs;
            int64_t gateStride = EI, upOffset = 0;
            if (r.has(at + "experts.switch_glu.gate_proj")) {
                gates = r.matrix(at + "experts.switch_glu.gate_proj", E * EI, H);
                ups = r.matrix(at + "experts.switch_glu.up_proj", E * EI, H);
                downs = r.matrix(at + "experts.switch_glu.down_proj", E * H, EI);
            } else {
                // One stacked gate-and-up tensor per layer: each expert's gate
                // rows, then its up rows.
                gates = ups = r.matrix(at + "experts.gate_up_proj", E * 2 * EI, H);
                downs = r.matrix(at + "experts.down_proj", E * H, EI);
                gateStride = 2 * EI;
                upOffset = EI;
            }
            for (int64_t e = 0; e < E; ++e) {
                w.expertGate.push_back(gates.rowRange(e * gateStride, EI));
                w.expertUp.push_back(ups.rowRange(e * gateStride + upOffset, EI));
                w.expertDown.push_back(downs.rowRange(e * H, H));
            }
        }
        if (c.perLayerInputSize) {
            w.inputGate = r.matrix(at + "per_layer_input_gate", c.perLayerInputSize, H);
            w.inputProjection = r.matrix(at + "per_layer_projection", H, c.perLayerInputSize);
            w.postInputNorm = r.vector(at + "post_per_layer_input_norm", H);
        }
        if (r.has(at + "layer_scalar")) w.scalar = r.vector(at + "layer_scalar", 1)[0];
        impl->layers.push_back(std::move(w));
    }

    int threads = options.threads > 0 ? std::min(options.threads, maxThreads) : GemmaModel::defaultThreads();
    impl->pool = std::make_unique<ThreadPool>(threads);
    impl->kernels = &chosen;
    impl->handOffWork = handOffWork;

    // Every 4-bit matrix that takes part in products is packed (the per-layer
    // embedding table is only read a row at a time, and stays in the file).
    std::vector<Matrix*> products = {&impl->head};
    if (impl->embed.data == impl->head.data) products.push_back(&impl->embed);
    if (c.perLayerInputSize) products.push_back(&impl->perLayerProjection);
    for (Layer& w : impl->layers) {
        for (Matrix* m : {&w.q, &w.k, &w.v, &w.o, &w.gate, &w.up, &w.down, &w.router, &w.inputGate, &w.inputProjection})
            products.push_back(m);
        for (auto* experts : {&w.expertGate, &w.expertUp, &w.expertDown})
            for (Matrix& m : *experts) products.push_back(&m);
    }
    std::erase_if(products, [](const Matrix* m) { return !m->data; });
    // The others (float and 8-bit matrices, 4-bit ones without a packed
    // form) are copied: no product reads the mapped files.
    std::vector<Matrix*> copied;
    for (Matrix* m : products)
        if (!kernels::canPack(*m)) copied.push_back(m);
    std::erase_if(products, [](const Matrix* m) { return !kernels::canPack(*m); });
    // Loading is done once and bound by memory: packing takes every usable core.
    std::optional<ThreadPool> loading;
    if (GemmaModel::defaultThreads() > threads) loading.emplace(GemmaModel::defaultThreads());
    ThreadPool& loadPool = loading ? *loading : *impl->pool;
    impl->packed = std::make_unique<PackedWeights>();
    impl->packed->pack(products, impl->folder, loadPool);
    impl->packed->copy(copied, impl->folder, loadPool);

    size_t bytes = impl->head.bytes() + (c.perLayerInputSize ? impl->perLayerProjection.bytes() : 0);
    for (size_t l = 0; l < impl->layers.size(); ++l) {
        const Layer& w = impl->layers[l];
        for (const Matrix* m : {&w.q, &w.k, &w.v, &w.o, &w.gate, &w.up, &w.down, &w.router, &w.inputGate, &w.inputProjection})
            if (m->data) bytes += m->bytes();
        // The experts a token is routed to.
        if (c.moe)
            bytes += size_t(c.topKExperts) * (w.expertGate[0].bytes() + w.expertUp[0].bytes() + w.expertDown[0].bytes());
    }
    impl->bytesPerToken = bytes;
    return impl;
}

}  // namespace

GemmaModel::GemmaModel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GemmaModel::~GemmaModel() = default;

int GemmaModel::defaultThreads() {
    size_t usable = sys::usableCores();
    return usable > 1 ? int(std::min<size_t>(usable - 1, maxThreads)) : 1;
}

std::shared_ptr<const GemmaModel> GemmaModel::load(const std::filesystem::path& folder, Options options) {
    return std::make_shared<const GemmaModel>(loadImpl(folder, options, kernels::bestKernels(), defaultHandOffWork));
}

std::shared_ptr<const GemmaModel> loadGemmaWith(const std::filesystem::path& folder, GemmaOptions options,
                                                const kernels::Kernels& chosen, std::optional<int64_t> handOffWork) {
    return std::make_shared<const GemmaModel>(loadImpl(folder, options, chosen, handOffWork.value_or(defaultHandOffWork)));
}

size_t GemmaModel::vocabSize() const { return size_t(impl_->config.vocabSize); }
int GemmaModel::threads() const { return impl_->pool->size(); }
size_t GemmaModel::bytesPerToken() const { return impl_->bytesPerToken; }

}  // namespace ovrane::runtime
