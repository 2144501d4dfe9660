#include "ovrane/runtime/gemma_model.h"
#include "ovrane/runtime/gemma_sources.h"
#include "ovrane/runtime/model_folder.h"

#include "gemma_folders.h"
#include "gemma/gemma_internal.h"
#include "gemma_reference.h"
#include "test_support.h"
#include "tiny_folders.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <fstream>
#include <chrono>
#include <thread>
#include <unistd.h>
#include <sys/wait.h>

namespace ovrane::runtime {
namespace {

namespace fs = std::filesystem;
using fixtures::GemmaWeights;

struct Variant {
    const char* name;
    fixtures::GemmaShape shape;
    GemmaWeights weights;
};

std::vector<Variant> variants() {
    std::vector<Variant> out;
    for (auto [name, shape] : {std::pair{"light", fixtures::tinyLight()}, std::pair{"standard", fixtures::tinyStandard()}})
        for (GemmaWeights w : {GemmaWeights::affine4, GemmaWeights::bf16, GemmaWeights::f16, GemmaWeights::f32})
            out.push_back({name, shape, w});
    return out;
}

// Largest difference from the double reference allowed on logits that spread
// over about [-3, 3] (soft-capped at 3), with exact kernels. The decoder keeps
// keys and values in half precision (relative step 2^-11) and sums in float;
// the generated folders show at most 1e-3, the bound leaves a factor of 5.
// A fault in the architecture (a rotation pair, a norm, a shared layer, an
// expert slice) moves logits by tenths or more.
constexpr double referenceTolerance = 0.005;
// The int8 activations of the fast 4-bit products against exact products of
// the same weights: each product is off by at most half a step of 1/127 of
// its block's largest value (the kernel test holds every product to that);
// through the layers of these folders that grows to about 0.1 on the logits.
constexpr double int8Tolerance = 0.3;

std::string label(const Variant& v) { return std::string(v.name) + "/" + fixtures::name(v.weights); }

// Token ids spread over the vocabulary, with repeats.
std::vector<int32_t> prompt(size_t n, size_t vocab, uint32_t seed) {
    std::vector<int32_t> ids;
    uint64_t s = seed;
    for (size_t i = 0; i < n; ++i) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        ids.push_back(int32_t((s >> 33) % vocab));
        if (i % 5 == 4) ids.push_back(ids[ids.size() - 3]);
    }
    ids.resize(n);
    return ids;
}

double maxDifference(const std::vector<float>& a, const std::vector<double>& b) {
    EXPECT_EQ(a.size(), b.size());
    double worst = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::fabs(double(a[i]) - b[i]));
    return worst;
}

int32_t argmax(const std::vector<float>& v) { return int32_t(std::max_element(v.begin(), v.end()) - v.begin()); }

class GemmaModelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testing::TempDir();
        for (const auto& v : variants()) {
            fixtures::GemmaFolderOptions o;
            o.shape = v.shape;
            o.weights = v.weights;
            fixtures::writeGemmaFolder(folder(v), o);
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static fs::path folder(const Variant& v) { return dir_->path() / (std::string(v.name) + "-" + fixtures::name(v.weights)); }
    static std::shared_ptr<const GemmaModel> load(const Variant& v, int threads = 1) {
        return GemmaModel::load(folder(v), {.threads = threads});
    }
    static std::shared_ptr<const GemmaModel> loadExact(const Variant& v) {
        return loadGemmaWith(folder(v), {.threads = 1}, kernels::exactKernels());
    }

    static testing::TempDir* dir_;
};
testing::TempDir* GemmaModelTest::dir_ = nullptr;

// The whole forward pass against the double-precision reference, first over
// a prompt longer than the local window, then after more tokens fed one at a
// time through the cache.
TEST_F(GemmaModelTest, LogitsMatchThePlainReference) {
    for (const auto& v : variants()) {
        SCOPED_TRACE(label(v));
        auto model = loadExact(v);
        auto source = model->newSource();
        auto ids = prompt(11, model->vocabSize(), 5);
        auto logits = source->forward(ids);
        double first = maxDifference(logits, fixtures::referenceLogits(folder(v), ids));
        EXPECT_LE(first, referenceTolerance);
        for (int32_t next : prompt(4, model->vocabSize(), 9)) {
            ids.push_back(next);
            logits = source->forward(std::span(&ids.back(), 1));
        }
        double later = maxDifference(logits, fixtures::referenceLogits(folder(v), ids));
        EXPECT_LE(later, referenceTolerance);
        // The logits are spread wide enough for the bound to mean something.
        auto [lo, hi] = std::minmax_element(logits.begin(), logits.end());
        EXPECT_GT(*hi - *lo, 1.0);
        RecordProperty(label(v), std::to_string(first) + " " + std::to_string(later));
    }
}

// The fast 4-bit products stay close to exact ones through the whole model
// and pick the same greedy token wherever the choice is clear.
TEST_F(GemmaModelTest, Int8ActivationsStayCloseToExactProducts) {
    if (kernels::bestKernels().int8Activations == false) GTEST_SKIP();
    for (const auto& v : variants()) {
        if (v.weights != GemmaWeights::affine4) continue;
        SCOPED_TRACE(label(v));
        auto fast = load(v)->newSource();
        auto exact = loadExact(v)->newSource();
        auto ids = prompt(9, load(v)->vocabSize(), 13);
        auto a = fast->forward(ids), b = exact->forward(ids);
        for (int step = 0; step < 6; ++step) {
            double worst = 0;
            for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, double(std::fabs(a[i] - b[i])));
            EXPECT_LE(worst, int8Tolerance) << "step " << step;
            std::vector<float> sorted = b;
            std::partial_sort(sorted.begin(), sorted.begin() + 2, sorted.end(), std::greater<>());
            if (sorted[0] - sorted[1] > 2 * int8Tolerance) {
                EXPECT_EQ(argmax(a), argmax(b)) << "step " << step;
            }
            int32_t next = argmax(b);
            a = fast->forward(std::span(&next, 1));
            b = exact->forward(std::span(&next, 1));
        }
    }
}

// The int8 path on folders soft-capped as the real models are (30, where
// the cap barely bends the logits): the root-mean-square distance of its
// logits from those of exact products, over several folders, prompts and
// decoded steps, relative to the spread of the logits. The bound sits 1.4
// times above what the products give when they are as exact as their
// rounded activations allow, so a path that doubles the error fails.
TEST_F(GemmaModelTest, Int8LogitsAtTheRealSoftCapStayCloseToExactProducts) {
    if (!kernels::bestKernels().int8Activations) GTEST_SKIP();
    testing::TempDir dir;
    double errors = 0, spread = 0;
    size_t count = 0;
    for (auto [name, shape] : {std::pair{"light", fixtures::tinyLight()}, std::pair{"standard", fixtures::tinyStandard()}})
        for (uint32_t seed : {1u, 2u, 3u}) {
            fixtures::GemmaFolderOptions o;
            o.shape = shape;
            o.shape.softcap = 30.0;
            o.seed = seed;
            const fs::path path = dir.path() / (std::string(name) + std::to_string(seed));
            fixtures::writeGemmaFolder(path, o);
            auto fast = GemmaModel::load(path, {.threads = 1})->newSource();
            auto exact = loadGemmaWith(path, {.threads = 1}, kernels::exactKernels())->newSource();
            auto ids = prompt(7, fast->vocabSize(), 40 + seed);
            auto a = fast->forward(ids), b = exact->forward(ids);
            for (int step = 0;; ++step) {
                double mean = 0;
                for (float v : b) mean += v;
                mean /= double(b.size());
                for (size_t i = 0; i < a.size(); ++i) {
                    errors += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
                    spread += (b[i] - mean) * (b[i] - mean);
                }
                count += a.size();
                if (step == 6) break;
                int32_t next = argmax(b);
                a = fast->forward(std::span(&next, 1));
                b = exact->forward(std::span(&next, 1));
            }
        }
    const double relative = std::sqrt(errors / spread);
    // 0.015 with products as exact as the rounding allows; 0.059 with the
    // bias term taken from the unrounded activations.
    EXPECT_LE(relative, 0.021) << "over " << count << " logits";
    RecordProperty("relative_rms", std::to_string(relative));
}

// Each token's computation depends only on its own row and the cache, so
// feeding tokens one by one, in chunks, or all at once gives the same bits
// (prompts long enough for attention to take tokens in blocks).
TEST_F(GemmaModelTest, CachedDecodingEqualsFullRecomputation) {
    for (const auto& v : variants()) {
        SCOPED_TRACE(label(v));
        auto model = load(v);
        auto ids = prompt(37, model->vocabSize(), 21);
        auto whole = model->newSource()->forward(ids);
        auto stepwise = model->newSource();
        std::vector<float> last;
        for (int32_t id : ids) last = stepwise->forward(std::span(&id, 1));
        EXPECT_EQ(last, whole);
        EXPECT_EQ(stepwise->cached(), ids);
        auto split = model->newSource();
        split->forward(std::span(ids).first(6));
        EXPECT_EQ(split->forward(std::span(ids).subspan(6)), whole);
    }
}

// Deep in a conversation a decoded token's attention is split over the
// workers by pieces of positions and slices of columns (heads wide enough to
// slice, local windows that start mid-piece): the logits stay those of the
// prompt pass, bit for bit, with one worker or three.
TEST(GemmaDeepDecodingTest, SplitAttentionEqualsThePromptPass) {
    testing::TempDir dir;
    fixtures::GemmaFolderOptions o;
    o.shape = fixtures::tinyLight();
    o.shape.headDim = 128;
    o.shape.globalHeadDim = 256;
    o.shape.slidingWindow = 300;
    fixtures::writeGemmaFolder(dir.path(), o);
    std::vector<float> first;
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        auto model = loadGemmaWith(dir.path(), {.threads = threads}, kernels::bestKernels(), 0);
        auto ids = prompt(700, model->vocabSize(), 17);
        auto whole = model->newSource()->forward(ids);
        auto stepwise = model->newSource();
        std::vector<float> last = stepwise->forward(std::span(ids).first(691));
        for (size_t i = 691; i < ids.size(); ++i) last = stepwise->forward(std::span(ids).subspan(i, 1));
        EXPECT_EQ(last, whole);
        if (first.empty()) first = whole;
        EXPECT_EQ(whole, first);
    }
}

// Prompts longer than one prefill pass are fed in passes; the result does not
// depend on where the passes end.
TEST_F(GemmaModelTest, LongPromptsSpanSeveralPasses) {
    const Variant v = variants()[0];
    auto model = load(v, 2);
    auto ids = prompt(530, model->vocabSize(), 3);
    auto whole = model->newSource()->forward(ids);
    auto parts = model->newSource();
    parts->forward(std::span(ids).first(300));
    EXPECT_EQ(parts->forward(std::span(ids).subspan(300)), whole);
}

// A conversation's second send continues from the cache; truncating to a
// shared prefix and feeding the rest equals starting afresh.
TEST_F(GemmaModelTest, SecondSendReusesTheCache) {
    for (const auto& v : {variants()[0], variants()[4]}) {
        SCOPED_TRACE(label(v));
        auto model = load(v);
        auto source = model->newSource();
        auto first = prompt(9, model->vocabSize(), 2);
        auto logits = source->forward(first);
        std::vector<int32_t> all = first;
        for (int i = 0; i < 4; ++i) {
            int32_t next = argmax(logits);
            all.push_back(next);
            logits = source->forward(std::span(&next, 1));
        }
        auto second = prompt(7, model->vocabSize(), 8);
        all.insert(all.end(), second.begin(), second.end());
        auto continued = source->forward(second);
        EXPECT_EQ(continued, model->newSource()->forward(all));

        source->truncate(5);
        EXPECT_EQ(source->cached(), std::vector<int32_t>(all.begin(), all.begin() + 5));
        EXPECT_EQ(source->forward(std::span(all).subspan(5)), continued);
    }
}

// The one-call helper gives LanguageModel what it needs for a chat model.
TEST_F(GemmaModelTest, FolderHelperMakesAChatModel) {
    const Variant v = variants()[0];
    auto chat = [&](LanguageModel::SourceFactory factory) {
        ChatSession::Options options;
        options.settings.maxTokens = 6;
        return ChatSession(LanguageModel::load(folder(v), std::move(factory)), options).respond("kubectl apply");
    };
    std::string reply = chat(gemmaSourceFactory(folder(v), {.threads = 1}));
    EXPECT_FALSE(reply.empty());
    EXPECT_EQ(reply, chat(gemmaSourceFactory(load(v))));
    EXPECT_THROW(gemmaSourceFactory(folder(v) / "missing"), ModelFolder::Failure);
}

// Sessions of one model reuse what earlier sessions computed: the second
// answer feeds only what its prompt does not share with the first
// conversation, and every logit it reads is the same, bit for bit, as with
// a fresh source. Kept sources stay within their bound and go with the model.
TEST_F(GemmaModelTest, LaterSessionsReuseTheSharedBeginningBitForBit) {
    // A source that records what it is fed and what it returns.
    struct Recorded {
        size_t made = 0, fed = 0;
        std::vector<std::vector<float>> logits;
    };
    struct RecordingSource : LogitsSource {
        std::unique_ptr<LogitsSource> inner;
        Recorded* record;
        size_t vocabSize() const override { return inner->vocabSize(); }
        const std::vector<int32_t>& cached() const override { return inner->cached(); }
        void truncate(size_t keep) override { inner->truncate(keep); }
        std::vector<float> forward(std::span<const int32_t> tokens) override {
            record->fed += tokens.size();
            auto out = inner->forward(tokens);
            record->logits.push_back(out);
            return out;
        }
    };
    for (const Variant& v : {variants()[0], variants()[4]}) {
        SCOPED_TRACE(label(v));
        auto gemma = load(v, 2);
        auto languageModel = [&](Recorded& r) {
            return LanguageModel::load(folder(v), [&r, gemma] {
                ++r.made;
                auto s = std::make_unique<RecordingSource>();
                s->inner = gemma->newSource();
                s->record = &r;
                return std::unique_ptr<LogitsSource>(std::move(s));
            });
        };
        auto ask = [](const std::shared_ptr<const LanguageModel>& model, const std::string& question) {
            ChatSession::Options o;
            o.instructions = "너는 인프라 코드 도우미야. 아래 지식을 근거로 답해. terraform, kubectl, docker compose.";
            o.settings.maxTokens = 8;
            return ChatSession(model, o).respond(question);
        };
        Recorded kept;
        auto shared = languageModel(kept);
        const std::vector<std::string> questions = {"S3 버킷을 만들어 줘", "S3 버킷에 버전 관리를", "pod 재시작", "S3 버킷을 만들어 줘"};
        for (const auto& q : questions) {
            SCOPED_TRACE(q);
            const size_t fedBefore = kept.fed, readBefore = kept.logits.size();
            Recorded once;
            const std::string expected = ask(languageModel(once), q);
            EXPECT_EQ(ask(shared, q), expected);
            // The same logits, step by step.
            ASSERT_EQ(kept.logits.size() - readBefore, once.logits.size());
            for (size_t i = 0; i < once.logits.size(); ++i) EXPECT_EQ(kept.logits[readBefore + i], once.logits[i]) << i;
            if (&q != &questions.front()) {
                EXPECT_LT(kept.fed - fedBefore, once.fed);
            }
        }
        EXPECT_EQ(kept.made, 1u);
        // Sessions alive at once each have a source; of those given back,
        // keptSources stay.
        auto together = [&](int sessions) {
            std::vector<ChatSession> open;
            for (int i = 0; i < sessions; ++i) {
                // A shared instruction, so that each session may take a kept source.
                ChatSession::Options o;
                o.instructions = "너는 인프라 코드 도우미야. 아래 지식을 근거로 답해. terraform, kubectl, docker compose.";
                o.settings.maxTokens = 1;
                open.emplace_back(shared, o);
                open.back().respond(std::to_string(i) + "번 질문");
            }
        };
        together(4);
        EXPECT_EQ(kept.made, 4u);
        together(int(LanguageModel::keptSources) + 1);
        EXPECT_EQ(kept.made, 5u);
        std::weak_ptr<const LanguageModel> gone = shared;
        shared.reset();
        EXPECT_TRUE(gone.expired());
    }
}

// Bad input is refused before any state changes: the source goes on as if
// the call had not been made.
TEST_F(GemmaModelTest, RefusedInputLeavesTheCacheAlone) {
    const Variant v = variants()[0];
    auto model = load(v);
    auto ids = prompt(6, model->vocabSize(), 4);
    auto expected = model->newSource()->forward(ids);
    auto source = model->newSource();
    source->forward(std::span(ids).first(3));
    const int32_t vocab = int32_t(model->vocabSize());
    for (std::vector<int32_t> bad : {std::vector<int32_t>{-1}, {vocab}, {ids[3], vocab + 7}, {}}) {
        EXPECT_THROW(source->forward(bad), GemmaModel::Failure);
        EXPECT_EQ(source->cached().size(), 3u);
    }
    EXPECT_EQ(source->forward(std::span(ids).subspan(3)), expected);
}

TEST_F(GemmaModelTest, ContextBeyondTheModelsPositionsIsRefused) {
    testing::TempDir dir;
    fixtures::GemmaFolderOptions o;
    o.shape.maxPositions = 12;
    fixtures::writeGemmaFolder(dir.path(), o);
    auto model = GemmaModel::load(dir.path(), {.threads = 1});
    auto source = model->newSource();
    auto ids = prompt(12, model->vocabSize(), 1);
    source->forward(std::span(ids).first(10));
    EXPECT_THROW(source->forward(std::span(ids).subspan(8)), GemmaModel::Failure);
    EXPECT_EQ(source->cached().size(), 10u);
    EXPECT_NO_THROW(source->forward(std::span(ids).subspan(10)));
}

// Each way in which published folders differ loads, and gives the plain
// reference's logits: exactly with exact products, and the same greedy token
// where the choice is clear with the fast ones.
TEST(GemmaModelLoadTest, PublishedFolderVariantsLoadAndMatchTheReference) {
    for (const auto& variant : fixtures::publishedVariants()) {
        SCOPED_TRACE(variant.name);
        testing::TempDir dir;
        fixtures::writeGemmaFolder(dir.path(), variant.options);
        std::shared_ptr<const GemmaModel> exact;
        try {
            exact = loadGemmaWith(dir.path(), {.threads = 1}, kernels::exactKernels());
        } catch (const text::Error& e) {
            ADD_FAILURE() << e.description();
            continue;
        }
        auto ids = prompt(9, exact->vocabSize(), 6);
        auto want = fixtures::referenceLogits(dir.path(), ids);
        EXPECT_LE(maxDifference(exact->newSource()->forward(ids), want), referenceTolerance);
        auto fast = GemmaModel::load(dir.path(), {.threads = 2})->newSource()->forward(ids);
        std::vector<double> sorted = want;
        std::partial_sort(sorted.begin(), sorted.begin() + 2, sorted.end(), std::greater<>());
        if (sorted[0] - sorted[1] > 2 * int8Tolerance) {
            EXPECT_EQ(argmax(fast), int32_t(std::max_element(want.begin(), want.end()) - want.begin()));
        }
        EXPECT_LE(maxDifference(fast, want), int8Tolerance);
    }
}

// Folders this decoder cannot run fail to load with a reason, never later.
TEST(GemmaModelLoadTest, RefusesFoldersItCannotRun) {
    struct Case {
        const char* what;
        std::function<void(nlohmann::json& text)> edit;
        const char* reason;
    } cases[] = {
        {"more layers than weights",
         [](auto& t) {
             t["num_hidden_layers"] = 7;
             t["layer_types"].push_back("full_attention");
             t["hidden_size_per_layer_input"] = nullptr;
             t["num_kv_shared_layers"] = 3;
         },
         "layers.6"},
        {"other activation", [](auto& t) { t["hidden_activation"] = "silu"; }, "hidden_activation"},
        {"unknown rope", [](auto& t) { t["rope_parameters"]["sliding_attention"]["rope_type"] = "yarn"; }, "yarn"},
        {"wrong head width", [](auto& t) { t["head_dim"] = 8; }, "q_proj"},
        {"layer types short", [](auto& t) { t["layer_types"].erase(0); }, "layer_types"},
        {"bidirectional", [](auto& t) { t["use_bidirectional_attention"] = "all"; }, "bidirectional"},
        {"heads not an integer", [](auto& t) { t["num_attention_heads"] = 4.5; }, "num_attention_heads is not an integer"},
        {"absurd vocabulary", [](auto& t) { t["vocab_size"] = int64_t(1) << 40; }, "vocab_size = 1099511627776 is outside"},
        {"epsilon as text", [](auto& t) { t["rms_norm_eps"] = "1e-6"; }, "rms_norm_eps is not a finite number"},
        {"rope type not a text", [](auto& t) { t["rope_parameters"]["full_attention"]["rope_type"] = 2; }, "rope_type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir dir;
        fixtures::writeGemmaFolder(dir.path(), {});
        auto config = nlohmann::json::parse(testing::readFile(dir.path() / "config.json"));
        c.edit(config["text_config"]);
        std::ofstream(dir.path() / "config.json") << config.dump();
        try {
            GemmaModel::load(dir.path(), {.threads = 1});
            ADD_FAILURE() << "loaded";
        } catch (const GemmaModel::Failure& e) {
            EXPECT_NE(e.description().find(c.reason), std::string::npos) << e.description();
        }
    }
    testing::TempDir gemma3;
    fixtures::writeModelFolder(gemma3.path(), {});
    EXPECT_THROW(GemmaModel::load(gemma3.path()), GemmaModel::Failure);
    EXPECT_THROW(GemmaModel::load(gemma3.path() / "missing"), ModelFolder::Failure);
}

// A quantisation setting the runtime cannot read matters only for weights
// the text decoder reads: on a tower's module it is ignored, on a text
// module the load fails with it.
TEST(GemmaModelLoadTest, UnreadableQuantisationMattersOnlyWhereTheDecoderReads) {
    struct Case {
        const char* module;
        nlohmann::json setting;
        bool loads;
    } cases[] = {
        {"vision_tower.encoder.layers.0.mlp.fc1", {{"group_size", 64}, {"bits", 6}}, true},
        {"audio_tower.encoder.layers.0.self_attn.q_proj", {{"group_size", 64}, {"bits", 4}, {"mode", "mxfp4"}}, true},
        {"language_model.model.layers.0.mlp.down_proj", {{"group_size", 64}, {"bits", 6}}, false},
        {"language_model.model.layers.1.self_attn.q_proj", {{"group_size", 32}, {"bits", 4}, {"mode", "nvfp4"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module);
        testing::TempDir dir;
        fixtures::GemmaFolderOptions o;
        o.towers = true;
        fixtures::writeGemmaFolder(dir.path(), o);
        auto config = nlohmann::json::parse(testing::readFile(dir.path() / "config.json"));
        config["quantization"][c.module] = c.setting;
        std::ofstream(dir.path() / "config.json") << config.dump();
        try {
            auto model = GemmaModel::load(dir.path(), {.threads = 1});
            EXPECT_TRUE(c.loads);
            EXPECT_EQ(model->newSource()->forward(prompt(5, model->vocabSize(), 2)).size(), model->vocabSize());
        } catch (const ModelFolder::Failure& e) {
            EXPECT_FALSE(c.loads) << e.description();
            EXPECT_NE(e.description().find("supported, not"), std::string::npos) << e.description();
        }
    }
}

// Writes NaN (or infinity) in the tensor's own type over one element of the
// tensor whose name ends in `suffix`, `at` of the way in; the name found.
std::string poke(const fs::path& file, std::string_view suffix, bool nan, double at) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    uint64_t headerBytes = 0;
    f.read(reinterpret_cast<char*>(&headerBytes), 8);
    std::string header(headerBytes, '\0');
    f.read(header.data(), std::streamsize(headerBytes));
    const auto entries = nlohmann::json::parse(header);
    for (auto& [name, entry] : entries.items()) {
        if (!name.ends_with(suffix)) continue;
        const std::string dtype = entry.at("dtype");
        const size_t width = dtype == "F32" ? 4 : 2;
        const uint32_t bits = dtype == "F32" ? (nan ? 0x7FC00000u : 0x7F800000u)
                              : dtype == "F16" ? (nan ? 0x7E00u : 0x7C00u)
                                               : (nan ? 0x7FC0u : 0x7F80u);
        const uint64_t begin = entry["data_offsets"][0], end = entry["data_offsets"][1];
        const uint64_t index = uint64_t(at * double((end - begin) / width - 1));
        f.seekp(std::streamoff(8 + headerBytes + begin + index * width));
        f.write(reinterpret_cast<const char*>(&bits), std::streamsize(width));
        return name;
    }
    ADD_FAILURE() << "no tensor ends in " << suffix;
    return {};
}

// One NaN or infinity in a weight (a group scale, a norm, a float matrix, the
// table that is also the output head) fails the pass as damaged files on
// every kernel set, where it would give noise or one token over and over.
TEST(GemmaModelLoadTest, NonFiniteWeightsFailThePass) {
    constexpr bool nan = true, infinity = false;
    struct Case {
        const char* what;
        fixtures::GemmaShape shape;
        GemmaWeights weights;
        const char* tensor;
        bool nan;
        double at;  // where in the tensor, as a fraction
    } cases[] = {
        {"query scale", fixtures::tinyLight(), GemmaWeights::affine4, "layers.0.self_attn.q_proj.scales", nan, 0.3},
        {"output head row", fixtures::tinyLight(), GemmaWeights::affine4, "embed_tokens.scales", nan, 0.7},
        {"input norm", fixtures::tinyLight(), GemmaWeights::affine4, "layers.1.input_layernorm.weight", infinity, 0.5},
        {"router scale", fixtures::tinyStandard(), GemmaWeights::affine4, "layers.0.router.scale", nan, 0.9},
        {"float down projection", fixtures::tinyLight(), GemmaWeights::bf16, "layers.2.mlp.down_proj.weight", nan, 0.4},
        {"half key projection", fixtures::tinyStandard(), GemmaWeights::f16, "layers.0.self_attn.k_proj.weight", nan, 0.1},
        {"float value projection", fixtures::tinyLight(), GemmaWeights::f32, "layers.1.self_attn.v_proj.weight", infinity, 0.6},
    };
    std::vector<const kernels::Kernels*> sets = kernels::availableKernels();
    sets.push_back(&kernels::exactKernels());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir dir;
        fixtures::GemmaFolderOptions o;
        o.shape = c.shape;
        o.weights = c.weights;
        fixtures::writeGemmaFolder(dir.path(), o);
        poke(dir.path() / "model.safetensors", c.tensor, c.nan, c.at);
        for (const kernels::Kernels* k : sets) {
            SCOPED_TRACE(k->name);
            auto model = loadGemmaWith(dir.path(), {.threads = 2}, *k);
            auto source = model->newSource();
            auto ids = prompt(7, model->vocabSize(), 3);
            try {
                source->forward(ids);
                ADD_FAILURE() << "the pass gave logits";
            } catch (const ModelFolder::Failure& e) {
                EXPECT_NE(e.description().find("not finite"), std::string::npos) << e.description();
            }
            EXPECT_TRUE(source->cached().empty());
        }
    }
}

// A weights file cut or rewritten while the model loads or runs a pass
// fails that load or pass with an error, never SIGBUS: every layout (float
// and 8-bit matrices, float tables, the 8-bit router) at each moment, in a
// child process whose end the parent counts. The parent cuts the file once
// the child is busy.
TEST(GemmaModelLoadTest, WeightsCutUnderTheModelAreAnErrorNotASignal) {
    struct Layout {
        const char* name;
        fixtures::GemmaFolderOptions options;
    };
    std::vector<Layout> layouts;
    auto add = [&](const char* name, fixtures::GemmaShape shape, GemmaWeights weights, auto edit) {
        fixtures::GemmaFolderOptions o;
        o.shape = shape;
        o.weights = weights;
        edit(o);
        layouts.push_back({name, o});
    };
    add("light, 4 bits", fixtures::tinyLight(), GemmaWeights::affine4, [](auto&) {});
    add("light, 4 and 8 bits", fixtures::tinyLight(), GemmaWeights::affine4, [](auto& o) { o.mixedBits = true; });
    add("light, float tables", fixtures::tinyLight(), GemmaWeights::affine4, [](auto& o) { o.floatEmbeddings = true; });
    add("standard, 8-bit router", fixtures::tinyStandard(), GemmaWeights::affine4, [](auto&) {});
    add("light, bf16", fixtures::tinyLight(), GemmaWeights::bf16, [](auto&) {});
    enum class Moment { duringLoads, duringPasses };
    constexpr int tries = 3;
    for (const auto& layout : layouts)
        for (Moment moment : {Moment::duringLoads, Moment::duringPasses}) {
            SCOPED_TRACE(std::string(layout.name) + (moment == Moment::duringLoads ? ", loads" : ", passes"));
            testing::TempDir dir;
            fixtures::GemmaFolderOptions o = layout.options;
            o.shape.maxPositions = 1 << 20;
            fixtures::writeGemmaFolder(dir.path(), o);
            const fs::path weights = dir.path() / "model.safetensors";
            const std::string whole = testing::readFile(weights);
            int signals = 0, unclean = 0;
            for (int attempt = 0; attempt < tries; ++attempt) {
                int ready[2];
                ASSERT_EQ(::pipe(ready), 0);
                const pid_t child = ::fork();
                ASSERT_GE(child, 0);
                if (child == 0) {
                    ::close(ready[0]);
                    // 0: every load ended, loaded or refused; 3: a pass failed
                    // with the folder's error; 4: anything else.
                    try {
                        if (moment == Moment::duringLoads) {
                            if (::write(ready[1], "1", 1) != 1) ::_exit(4);
                            for (int i = 0; i < 40; ++i) {
                                try {
                                    GemmaModel::load(dir.path(), {.threads = 2})->newSource()->forward(std::vector<int32_t>{1, 2});
                                } catch (const text::Error&) {
                                }
                            }
                            ::_exit(0);
                        }
                        auto model = GemmaModel::load(dir.path(), {.threads = 2});
                        auto source = model->newSource();
                        auto ids = prompt(48, model->vocabSize(), 5);
                        if (::write(ready[1], "1", 1) != 1) ::_exit(4);
                        for (int i = 0; i < 100000; ++i) {
                            source->truncate(0);
                            source->forward(ids);
                        }
                        ::_exit(4);  // the cut was never seen
                    } catch (const ModelFolder::Failure&) {
                        ::_exit(moment == Moment::duringLoads ? 4 : 3);
                    } catch (...) {
                        ::_exit(4);
                    }
                }
                ::close(ready[1]);
                char c = 0;
                EXPECT_EQ(::read(ready[0], &c, 1), 1);
                ::close(ready[0]);
                std::this_thread::sleep_for(std::chrono::milliseconds(2 + 3 * attempt));
                int status = 0;
                // Cut, then put back, until the child is done (a load sees
                // both); a pass needs only the cut.
                for (;;) {
                    fs::resize_file(weights, 1000);
                    if (moment == Moment::duringPasses) break;
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
                    std::ofstream(weights, std::ios::binary | std::ios::in | std::ios::out).write(whole.data(), std::streamsize(whole.size()));
                    if (::waitpid(child, &status, WNOHANG) == child) break;
                }
                if (moment == Moment::duringPasses) ::waitpid(child, &status, 0);
                if (WIFSIGNALED(status)) ++signals;
                else if (WEXITSTATUS(status) != (moment == Moment::duringLoads ? 0 : 3)) ++unclean;
                std::ofstream(weights, std::ios::binary | std::ios::trunc).write(whole.data(), std::streamsize(whole.size()));
            }
            EXPECT_EQ(signals, 0);
            EXPECT_EQ(unclean, 0);
        }
}

// The process's resident bytes of the mappings of `file`.
size_t residentBytesOf(const fs::path& file) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inFile = false;
    size_t total = 0;
    while (std::getline(smaps, line)) {
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' '))
            inFile = line.size() >= file.native().size() && line.ends_with(file.native());
        else if (inFile && line.starts_with("Rss:"))
            total += size_t(std::stoull(line.substr(4))) * 1024;
    }
    return total;
}

TEST(GemmaModelLoadTest, PackedWeightsAreResidentOnce) {
    // Wide enough that the 4-bit matrices are most of a file of tens of MB.
    fixtures::GemmaFolderOptions o;
    o.shape = fixtures::tinyLight();
    o.shape.hidden = 1024;
    o.shape.intermediate = 4096;
    o.shape.vocab = 4096;
    o.groupSize = 64;
    o.tokenizer = false;
    testing::TempDir dir;
    fixtures::writeGemmaFolder(dir.path(), o);
    const fs::path weights = fs::canonical(dir.path() / "model.safetensors");
    const size_t fileBytes = fs::file_size(weights);
    auto model = GemmaModel::load(dir.path(), {.threads = 2});
    const std::vector<int32_t> ids = {5, 9, 200};
    model->newSource()->forward(ids);
    // The packed copy replaces the file's pages: what stays of the file is
    // its header, the float vectors and the rows of the per-layer table read.
    EXPECT_LT(residentBytesOf(weights), fileBytes / 8) << fileBytes;
}

TEST(GemmaModelLoadTest, DefaultThreadsLeaveACoreFree) {
    int threads = GemmaModel::defaultThreads();
    EXPECT_GE(threads, 1);
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(threads, std::max(1, CPU_COUNT(&set) - 1));
}

}  // namespace
}  // namespace ovrane::runtime
