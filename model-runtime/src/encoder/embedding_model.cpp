/*
 * Loads an XLM-RoBERTa encoder and turns token ids into one hidden vector per id. Loading reads
 * the folder and tokenizer, then the configuration, then the weights, whose expected shapes come
 * from that configuration. Layer matrices are widened to float once, into a single arena, while
 * the word and position tables stay mapped and are widened row by row during a pass. A pass sums
 * the embeddings, then runs attention and feed-forward blocks layer by layer. The matrix library
 * and its thread count are shared by the process, so the layer loop runs under one lock.
 */
#include "ovrane/runtime/embedding_model.h"

#include "kernels/blas.h"
#include "folder/config_keys.h"
#include "folder/safetensors.h"
#include "kernels/cpu_features.h"
#include "kernels/encoder_kernels.h"
#include "ovrane/kit/system/mapped_read_guard.h"
#include "kernels/buffer_cache.h"
#include "ovrane/runtime/model_folder.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ovrane::runtime {

namespace {

// Has the signature of ConfigKeys::Fail and throws, so readConfig can pass it on as the callback
// for configuration errors.
[[noreturn]] void fail(const std::string& what) { throw EmbeddingModel::Failure("모델 폴더를 불러오지 못했어요: " + what); }

[[noreturn]] void refuseInput(const std::string& what) {
    throw EmbeddingModel::Failure("임베딩 모델에 넣을 수 없는 입력이에요: " + what);
}

// Bounds on the configuration, far above any real encoder (bge-m3: hidden
// 1024, 24 layers, 8194 positions, 250002 ids); they keep every size product
// of the forward pass well inside size_t and refuse absurd files early.
constexpr int64_t maxHidden = 1 << 16;
constexpr int64_t maxIntermediate = 1 << 18;
constexpr int64_t maxLayers = 1024;
constexpr int64_t maxPositionRows = 1 << 20;
constexpr int64_t maxVocab = 1 << 24;

// Query rows whose attention scores are computed at once: a block of scores
// is this many rows of the input's length, so a long input never needs the
// whole n × n table. Inputs of up to this many ids take one block per head.
constexpr size_t attentionRowBlock = 512;

// hardware_concurrency may answer 0 when the count is unknown, and that gives one thread, as a
// single core does. With 8 cores the default is 7, which leaves one for the rest of the process.
int defaultMatrixThreads() {
    unsigned cores = std::thread::hardware_concurrency();
    return cores > 1 ? int(cores - 1) : 1;
}

std::atomic<int> wantedThreads{0};  // 0: the default
int appliedThreads = 0;             // guarded by blas::lock()

// Applies the wanted thread count to OpenBLAS; called with blas::lock() held.
void applyMatrixThreads() {
    // matrixThreads() is at least 1 and appliedThreads starts at 0, so the first pass sets the
    // count; later passes call the library only after a change.
    int wanted = matrixThreads();
    if (wanted != appliedThreads) {
        blas::setThreads(wanted);
        appliedThreads = wanted;
    }
}

#if defined(__x86_64__)
// Compiled for AVX and F16C whatever the build's own flags are, so it may be called only after the
// CPU check in readFloats. Eight halves are widened per step and the rest one at a time: 20 values
// take two steps and a tail of 4. The loads and the memcpy accept an address that is not aligned.
__attribute__((target("avx,f16c"))) void halvesToFloatsF16C(const std::byte* src, size_t count, float* out) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i));
        _mm256_storeu_ps(out + i, _mm256_cvtph_ps(h));
    }
    for (; i < count; ++i) {
        uint16_t h;
        std::memcpy(&h, src + 2 * i, 2);
        out[i] = halfToFloat(h);
    }
}
#endif

// Elements [first, first + count) of a float tensor, widened to float.
void readFloats(const TensorView& t, size_t first, size_t count, float* out) {
    // `first` counts elements, not bytes: row 3 of a float16 table 1024 wide starts at element
    // 3072, which is byte 6144.
    const std::byte* src = t.data.data() + first * elementSize(t.dtype);
    switch (t.dtype) {
        case DType::f32:
            std::memcpy(out, src, count * 4);
            return;
        case DType::f16: {
#if defined(__x86_64__)
            // Asked once and kept, since readFloats runs twice per id in a pass.
            static const bool f16c = CpuFeatures::get().f16c;
            if (f16c) {
                halvesToFloatsF16C(src, count, out);
                return;
            }
#endif
            for (size_t i = 0; i < count; ++i) {
                uint16_t h;
                std::memcpy(&h, src + 2 * i, 2);
                out[i] = halfToFloat(h);
            }
            return;
        }
        case DType::bf16:
            for (size_t i = 0; i < count; ++i) {
                uint16_t h;
                std::memcpy(&h, src + 2 * i, 2);
                out[i] = bfloat16ToFloat(h);
            }
            return;
        case DType::u32:
            // Packed integers have no meaning without their scales and biases, so they leave the
            // switch for the error below.
            break;
    }
    fail("tensor " + t.name + " holds packed integers; the encoder reads float16, bfloat16 or float32 weights");
}

std::string shapeText(const std::vector<int64_t>& shape) {
    std::string s = "[";
    for (size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
    return s + "]";
}

// A buffer of the runtime's cache, handed back when the pass ends.
class Scratch {
public:
    // The contents are whatever the cache hands out, so a pass must write a buffer before it reads
    // it.
    explicit Scratch(size_t count) : data_(BufferCache::shared().take(count)) {}
    // Runs on an exception too, so a failed pass still returns its buffers; copying is deleted so
    // that one buffer is not given back twice.
    ~Scratch() { BufferCache::shared().give(std::move(data_)); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    float* get() { return data_.data(); }

private:
    std::vector<float> data_;
};

// Memory for the widened layer matrices: one anonymous mapping, asked to be
// backed by huge pages, since faulting a gigabyte in page by page costs
// seconds on some machines. Pieces are handed out in order, 64-byte aligned.
class WeightArena {
public:
    // A model with no layers asks for 0 floats, and mmap refuses a length of 0, hence the minimum
    // of one byte.
    explicit WeightArena(size_t floats) : bytes_(std::max<size_t>(floats * sizeof(float), 1)) {
        base_ = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base_ == MAP_FAILED) throw std::bad_alloc();
        madvise(base_, bytes_, MADV_HUGEPAGE);  // advice only: ignored where unsupported
    }
    ~WeightArena() { munmap(base_, bytes_); }
    WeightArena(const WeightArena&) = delete;
    WeightArena& operator=(const WeightArena&) = delete;

    // Rounds up to a multiple of 16 floats, which is 64 bytes: 17 becomes 32 and 32 stays 32. As
    // the mapping starts on a page boundary, pieces of rounded size keep the next one aligned.
    static size_t rounded(size_t floats) { return (floats + 15) / 16 * 16; }
    // Pieces are not freed one by one; they live as long as the arena. The size given to the
    // constructor must cover the rounded size of each piece taken, not just the plain sum.
    float* take(size_t floats) {
        float* piece = static_cast<float*>(base_) + used_;
        used_ += rounded(floats);
        return piece;
    }

private:
    void* base_ = nullptr;
    size_t bytes_;
    size_t used_ = 0;  // floats
};

// rows × cols, row-major: out = in · wᵀ + out (w is [cols, inner] as stored).
void addProduct(const float* in, size_t rows, size_t inner, const float* w, size_t cols, float* out) {
    // The final 1.0f keeps what is already in `out` and adds the product to it, so the rows must
    // be filled first, which is the job of startRows. Bias, residual and product are then summed
    // without another buffer. `out` must not overlap `in`.
    blas::sgemm(false, true, int(rows), int(cols), int(inner), 1.0f, in, int(inner), w, int(inner), 1.0f, out, int(cols));
}

// Each row of `rows` starts as `bias` (plus `residual` when given).
void startRows(float* out, size_t rows, const std::vector<float>& bias, const float* residual) {
    // The row width comes from the bias, so the stacked query, key and value bias gives rows of 3
    // × hidden without a separate argument.
    const size_t cols = bias.size();
    for (size_t r = 0; r < rows; ++r) {
        float* o = out + r * cols;
        if (residual) {
            const float* x = residual + r * cols;
            for (size_t c = 0; c < cols; ++c) o[c] = x[c] + bias[c];
        } else {
            std::memcpy(o, bias.data(), cols * sizeof(float));
        }
    }
}

// Normalises each row in place to mean 0 and variance 1, then applies the learned weight and bias.
// The sums are kept in double so that long rows lose little precision, and eps is added to the
// variance inside the root. With eps 0, weight 1 and bias 0, the row {1, 3} has mean 2 and
// variance 1 and becomes {-1, 1}.
void layerNorm(float* x, size_t rows, const std::vector<float>& weight, const std::vector<float>& bias, double eps) {
    const size_t cols = weight.size();
    for (size_t r = 0; r < rows; ++r) {
        float* v = x + r * cols;
        double sum = 0;
        for (size_t c = 0; c < cols; ++c) sum += v[c];
        const double mean = sum / double(cols);
        double squares = 0;
        for (size_t c = 0; c < cols; ++c) squares += (v[c] - mean) * (v[c] - mean);
        const float inv = float(1.0 / std::sqrt(squares / double(cols) + eps));
        const float m = float(mean);
        for (size_t c = 0; c < cols; ++c) v[c] = (v[c] - m) * inv * weight[c] + bias[c];
    }
}

}  // namespace

int matrixThreads() {
    int wanted = wantedThreads.load(std::memory_order_relaxed);
    return wanted > 0 ? wanted : defaultMatrixThreads();
}

// Zero or a negative count goes back to the default. The new value reaches the library at the next
// pass, since only applyMatrixThreads, under the lock, hands it over.
void setMatrixThreads(int threads) { wantedThreads.store(std::max(threads, 0), std::memory_order_relaxed); }

struct EmbeddingModel::Impl {
    // Matrices live in `arena`, [out, in] as stored.
    struct Layer {
        // Stacking the three lets one matrix product compute them together for a layer.
        const float* qkv = nullptr;  // query, key and value rows stacked: [3 × hidden, hidden]
        const float* attentionOut = nullptr;
        const float* intermediate = nullptr;
        const float* output = nullptr;
        std::vector<float> qkvBias, attentionOutBias, attentionNormWeight, attentionNormBias;
        std::vector<float> intermediateBias, outputBias, outputNormWeight, outputNormBias;
    };

    // Only stores the two parts; readConfig and then readWeights must run before the model can be
    // used.
    Impl(ModelFolder f, Tokenizer t) : folder(std::move(f)), tokenizer(std::move(t)) {}

    ModelFolder folder;  // keeps the mapped embedding tables alive
    Tokenizer tokenizer;
    Config config;
    std::string prefix;  // "" or "roberta."
    // This and `positions` point into the folder's tensor table, so they are valid only while
    // `folder` lives.
    const TensorView* words = nullptr;
    const TensorView* positions = nullptr;
    std::vector<float> tokenType;  // row 0 of the token-type table
    std::vector<float> embeddingNormWeight, embeddingNormBias;
    std::unique_ptr<WeightArena> arena;
    std::vector<Layer> layers;

    // Looks a tensor up under the prefix found by readWeights, so that must be set first. The
    // exact shape is demanded here because the later reads and products trust the configuration's
    // sizes and do not check them again.
    const TensorView& require(const std::string& name, std::vector<int64_t> shape) const {
        const TensorView* t = folder.tensor(prefix + name);
        if (!t) fail("tensor " + prefix + name + " is missing");
        if (t->dtype == DType::u32)
            fail("tensor " + t->name + " holds packed integers; the encoder reads float16, bfloat16 or float32 weights");
        if (t->shape != shape)
            fail("tensor " + t->name + " has shape " + shapeText(t->shape) + ", config.json asks for " + shapeText(shape));
        return *t;
    }

    std::vector<float> floats(const std::string& name, std::vector<int64_t> shape) const {
        const TensorView& t = require(name, std::move(shape));
        std::vector<float> out(size_t(t.elementCount()));
        readFloats(t, 0, out.size(), out.data());
        return out;
    }
    // A matrix widened into the arena.
    const float* matrix(const std::string& name, int64_t rows, int64_t cols, float* into = nullptr) const {
        // With `into` the caller supplies the room, rows × cols floats, and nothing is taken from
        // the arena; the query, key and value parts use this.
        const TensorView& t = require(name, {rows, cols});
        float* out = into ? into : arena->take(size_t(rows) * size_t(cols));
        readFloats(t, 0, size_t(rows) * size_t(cols), out);
        return out;
    }

    void readConfig();
    void readWeights();
};

void EmbeddingModel::Impl::readConfig() {
    // Keys read with nullopt are required; the others keep the default already held in `config`
    // when absent or null.
    const ConfigKeys keys(folder.config().raw, fail);
    Config& c = config;
    c.vocabSize = keys.integer("vocab_size", std::nullopt, 1, maxVocab);
    c.hiddenSize = keys.integer("hidden_size", std::nullopt, 1, maxHidden);
    c.layers = keys.integer("num_hidden_layers", std::nullopt, 0, maxLayers);
    c.heads = keys.integer("num_attention_heads", std::nullopt, 1, maxHidden);
    c.intermediateSize = keys.integer("intermediate_size", std::nullopt, 1, maxIntermediate);
    c.maxPositions = keys.integer("max_position_embeddings", std::nullopt, 1, maxPositionRows);
    c.typeVocabSize = keys.integer("type_vocab_size", c.typeVocabSize, 1, maxVocab);
    c.padTokenId = keys.integer("pad_token_id", c.padTokenId, 0, maxVocab);
    // Each head gets an equal slice of hidden_size: 1024 with 16 heads gives 64 columns, and a
    // remainder would leave columns that belong to no head.
    if (c.hiddenSize % c.heads != 0)
        fail("hidden_size " + std::to_string(c.hiddenSize) + " is not a multiple of num_attention_heads " +
             std::to_string(c.heads));
    // Positions of real ids start at pad_token_id + 1, so that row must exist. With a padding id
    // of 1 the first position used is 2, and the table needs at least 3 rows.
    if (c.padTokenId + 1 >= c.maxPositions)
        fail("max_position_embeddings " + std::to_string(c.maxPositions) + " leaves no position after pad_token_id " +
             std::to_string(c.padTokenId));
    c.layerNormEps = keys.number("layer_norm_eps", c.layerNormEps);
    // NaN would pass both comparisons, but number() has already refused it.
    if (c.layerNormEps < 0 || c.layerNormEps > 1) fail("config.json: layer_norm_eps is outside 0..1");
    if (auto act = keys.text("hidden_act", "gelu"); act != "gelu")
        fail("hidden_act \"" + act + "\" is not supported (only \"gelu\")");
    if (auto pos = keys.text("position_embedding_type", "absolute"); pos != "absolute")
        fail("position_embedding_type \"" + pos + "\" is not supported (only \"absolute\")");
}

void EmbeddingModel::Impl::readWeights() {
    // Encoder checkpoints name their tensors with or without the "roberta."
    // of a masked-language-model head; a folder uses one or the other.
    if (folder.tensor("embeddings.word_embeddings.weight"))
        prefix = "";
    else if (folder.tensor("roberta.embeddings.word_embeddings.weight"))
        prefix = "roberta.";
    else
        fail("no embeddings.word_embeddings.weight (with or without the \"roberta.\" prefix)");

    const int64_t h = config.hiddenSize, inter = config.intermediateSize;
    // These two tables are only checked here, not copied; lastHiddenStates reads the rows it needs
    // from the mapping.
    words = &require("embeddings.word_embeddings.weight", {config.vocabSize, h});
    positions = &require("embeddings.position_embeddings.weight", {config.maxPositions, h});
    const TensorView& types = require("embeddings.token_type_embeddings.weight", {config.typeVocabSize, h});
    tokenType.resize(size_t(h));
    // Only row 0 is kept, as a pass gives each id token type 0.
    readFloats(types, 0, size_t(h), tokenType.data());
    embeddingNormWeight = floats("embeddings.LayerNorm.weight", {h});
    embeddingNormBias = floats("embeddings.LayerNorm.bias", {h});

    // The sum below must match the pieces taken in the loop, so a new matrix per layer needs its
    // own term here. For a hidden size of 1024 and an intermediate size of 4096, a layer takes
    // 3,145,728 + 1,048,576 + 2 × 4,194,304 = 12,582,912 floats, or 48 MiB.
    const size_t square = size_t(h) * size_t(h), wide = size_t(inter) * size_t(h);
    arena = std::make_unique<WeightArena>(
        size_t(config.layers) * (WeightArena::rounded(3 * square) + WeightArena::rounded(square) + 2 * WeightArena::rounded(wide)));
    layers.resize(size_t(config.layers));
    for (int64_t l = 0; l < config.layers; ++l) {
        const std::string p = "encoder.layer." + std::to_string(l) + ".";
        Layer& layer = layers[size_t(l)];
        // Taken as one piece because the three parts must follow each other without gaps. With a
        // hidden size of 10 they start at floats 0, 100 and 200; three separate pieces would start
        // at 0, 112 and 224 after rounding, and the stacked product would read the wrong rows.
        float* qkv = arena->take(3 * square);
        layer.qkv = qkv;
        layer.qkvBias.resize(3 * size_t(h));
        const char* parts[] = {"query", "key", "value"};
        for (size_t i = 0; i < 3; ++i) {
            matrix(p + "attention.self." + parts[i] + ".weight", h, h, qkv + i * square);
            const TensorView& b = require(p + "attention.self." + parts[i] + ".bias", {h});
            readFloats(b, 0, size_t(h), layer.qkvBias.data() + i * size_t(h));
        }
        layer.attentionOut = matrix(p + "attention.output.dense.weight", h, h);
        layer.attentionOutBias = floats(p + "attention.output.dense.bias", {h});
        layer.attentionNormWeight = floats(p + "attention.output.LayerNorm.weight", {h});
        layer.attentionNormBias = floats(p + "attention.output.LayerNorm.bias", {h});
        layer.intermediate = matrix(p + "intermediate.dense.weight", inter, h);
        layer.intermediateBias = floats(p + "intermediate.dense.bias", {inter});
        layer.output = matrix(p + "output.dense.weight", h, inter);
        layer.outputBias = floats(p + "output.dense.bias", {h});
        layer.outputNormWeight = floats(p + "output.LayerNorm.weight", {h});
        layer.outputNormBias = floats(p + "output.LayerNorm.bias", {h});
    }
}

EmbeddingModel::EmbeddingModel(std::unique_ptr<const Impl> impl) : impl_(std::move(impl)) {}
EmbeddingModel::~EmbeddingModel() = default;

std::shared_ptr<const EmbeddingModel> EmbeddingModel::load(const std::filesystem::path& folder) {
    std::error_code ec;
    // With an error code the test answers false instead of throwing, so a path that cannot be
    // examined is reported as not a folder.
    if (!std::filesystem::is_directory(folder, ec)) fail(folder.string() + " is not a folder");
    std::unique_ptr<Impl> impl;
    try {
        auto modelFolder = ModelFolder::load(folder);
        // ModelFolder also accepts decoder types, so the one type this encoder handles is checked
        // again.
        if (modelFolder.config().modelType != "xlm-roberta")
            fail("model_type is \"" + modelFolder.config().modelType + "\", not \"xlm-roberta\"");
        if (!std::filesystem::exists(folder / "tokenizer.json", ec)) fail("tokenizer.json is missing");
        impl = std::make_unique<Impl>(std::move(modelFolder), Tokenizer::fromFolder(folder));
    } catch (const Failure&) {
        // Failures raised by fail() inside the try leave with their text unchanged.
        throw;
    } catch (const text::Error& e) {  // the folder's, the weights' or the tokenizer's own failure
        throw Failure(e.description());
    }
    // The order matters: readWeights takes the table sizes and layer count that readConfig has
    // checked.
    impl->readConfig();
    impl->readWeights();
    try {
        blas::ensureLoaded();
    } catch (const std::runtime_error& e) {
        fail(e.what());
    }
    // A tokenizer with fewer ids than the table has rows is accepted. With more, it could produce
    // ids that have no embedding row, so the mismatch is reported at load and not at some later
    // input.
    if (impl->tokenizer.vocabSize() > size_t(impl->config.vocabSize))
        fail("the tokenizer has " + std::to_string(impl->tokenizer.vocabSize()) + " ids, config.json vocab_size " +
             std::to_string(impl->config.vocabSize));
    return std::shared_ptr<const EmbeddingModel>(new EmbeddingModel(std::move(impl)));
}

const Tokenizer& EmbeddingModel::tokenizer() const { return impl_->tokenizer; }
const EmbeddingModel::Config& EmbeddingModel::config() const { return impl_->config; }
size_t EmbeddingModel::hiddenSize() const { return size_t(impl_->config.hiddenSize); }
// Counts the rows after the padding row: with 8194 positions and a padding id of 1 this is 8192.
// The last id then takes position 1 + 8192 = 8193, the last row of the table.
size_t EmbeddingModel::maxInputIds() const {
    return size_t(impl_->config.maxPositions - impl_->config.padTokenId - 1);
}

// Returns ids.size() rows of hiddenSize floats, row after row in the order of the ids; empty input
// gives an empty result. Input is checked before any table is read, since ids and positions are
// used as row numbers without another check.
std::vector<float> EmbeddingModel::lastHiddenStates(std::span<const int32_t> ids) const {
    const Impl& m = *impl_;
    const Config& c = m.config;
    const size_t n = ids.size();
    if (n == 0) return {};
    if (n > maxInputIds())
        refuseInput(std::to_string(n) + " ids, more than the " + std::to_string(maxInputIds()) + " the model allows");
    for (int32_t id : ids)
        if (id < 0 || id >= c.vocabSize)
            refuseInput("id " + std::to_string(id) + " is outside the vocabulary of " + std::to_string(c.vocabSize));

    const size_t h = size_t(c.hiddenSize), heads = size_t(c.heads), d = h / heads;
    const size_t inter = size_t(c.intermediateSize);

    // Embeddings: word + position + token type 0. Positions count the
    // non-padding ids from padding index + 1; padding ids take the padding index.
    // The two tables stay mapped: a file changed since the load fails here, and
    // one cut short during the reads below fails this call, not the process.
    m.folder.checkUnchanged();
    std::vector<float> x(n * h);
    std::vector<float> row(h);
    // Number of non-padding ids so far. With a padding id of 1, the ids {0, 5, 1, 7} take the
    // positions 2, 3, 1 and 4: the padding id in the middle does not use up a position.
    int64_t seen = 0;
    auto lookUp = [&] {
        for (size_t i = 0; i < n; ++i) {
            float* xi = x.data() + i * h;
            readFloats(*m.words, size_t(ids[i]) * h, h, xi);
            int64_t position = c.padTokenId;
            if (ids[i] != c.padTokenId) position += ++seen;
            readFloats(*m.positions, size_t(position) * h, h, row.data());
            for (size_t k = 0; k < h; ++k) xi[k] += row[k] + m.tokenType[k];
        }
    };
    auto region = [](const TensorView& t) {
        return std::span(reinterpret_cast<const unsigned char*>(t.data.data()), t.data.size());
    };
    // The inner guard covers the position table and the outer one the word table, and lookUp needs
    // both at once. A failed inner guard still lets the outer one succeed, so its result is
    // carried out in positionsRead and both flags are tested. This failure has ModelFolder's type,
    // as has the one from checkUnchanged, not EmbeddingModel's.
    bool positionsRead = false;
    bool wordsRead = sys::MappedReadGuard::run(region(*m.words),
                                               [&] { positionsRead = sys::MappedReadGuard::run(region(*m.positions), lookUp); });
    if (!wordsRead || !positionsRead)
        throw ModelFolder::Failure("모델 폴더를 불러오지 못했어요: a weights file was cut short while it was read");
    layerNorm(x.data(), n, m.embeddingNormWeight, m.embeddingNormBias, c.layerNormEps);

    // An input of 1200 ids is scored in blocks of 512, 512 and 176 query rows, so the score buffer
    // holds 512 × 1200 floats and not 1200 × 1200.
    const size_t block = std::min(n, attentionRowBlock);
    // Taken once and reused by each layer and head. They are declared before the lock, so they go
    // back to the cache after it is released.
    Scratch qkv(n * 3 * h), context(n * h), attended(n * h), widened(n * inter), scores(block * n);
    // Dividing by the root of the head width keeps the scores from growing with it: a width of 64
    // gives a scale of 0.125.
    const float scale = float(1.0 / std::sqrt(double(d)));

    // Held until the pass returns, because the thread count is state of the whole library. Passes
    // from several threads therefore run their layers one after another, while their input checks
    // and embedding reads happen outside the lock.
    std::lock_guard lock(blas::lock());
    applyMatrixThreads();
    for (const Impl::Layer& layer : m.layers) {
        // The bias goes in first, then the product is added; the result is one row per id with
        // query, key and value side by side.
        startRows(qkv.get(), n, layer.qkvBias, nullptr);
        addProduct(x.data(), n, h, layer.qkv, 3 * h, qkv.get());
        for (size_t head = 0; head < heads; ++head) {
            // A head's columns are picked by offset, without copying: for a hidden size of 1024
            // and 16 heads, head 2 has its query at column 128, its key at 1152 and its value at
            // 2176. The row stride stays 3 × h.
            const float* q = qkv.get() + head * d;
            const float* k = qkv.get() + h + head * d;
            const float* v = qkv.get() + 2 * h + head * d;
            for (size_t r0 = 0; r0 < n; r0 += block) {
                const size_t rows = std::min(block, n - r0);
                // Gives one row of scores per query row against the keys of the whole input.
                // Blocks cut the queries and not the keys because softmax needs a complete row.
                // The factor 0.0f overwrites the scores of the previous block.
                blas::sgemm(false, true, int(rows), int(n), int(d), scale, q + r0 * 3 * h, int(3 * h), k, int(3 * h), 0.0f,
                            scores.get(), int(n));
                encoder::softmaxRows(scores.get(), rows, n);
                // Weights the values by the scores and writes the head's own d columns of
                // `context`. Together the heads fill its h columns, so no old contents remain.
                blas::sgemm(false, false, int(rows), int(d), int(n), 1.0f, scores.get(), int(n), v, int(3 * h), 0.0f,
                            context.get() + r0 * h + head * d, int(h));
            }
        }
        // `x` still holds the layer's input here and is added as the residual; normalisation comes
        // after the sum.
        startRows(attended.get(), n, layer.attentionOutBias, x.data());
        addProduct(context.get(), n, h, layer.attentionOut, h, attended.get());
        layerNorm(attended.get(), n, layer.attentionNormWeight, layer.attentionNormBias, c.layerNormEps);

        startRows(widened.get(), n, layer.intermediateBias, nullptr);
        addProduct(attended.get(), n, h, layer.intermediate, inter, widened.get());
        encoder::gelu(widened.get(), n * inter);

        // `x` may be overwritten now, as its old value already went into `attended`, which is the
        // residual of this half. The result becomes the next layer's input, or the return value
        // after the last layer.
        startRows(x.data(), n, layer.outputBias, attended.get());
        addProduct(widened.get(), n, inter, layer.output, h, x.data());
        layerNorm(x.data(), n, layer.outputNormWeight, layer.outputNormBias, c.layerNormEps);
    }
    return x;
}

}  // namespace ovrane::runtime
