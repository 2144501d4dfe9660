#include "ovrane/runtime/embedding_model.h"
#include "folder/safetensors.h"
#include "encoder_folders.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>
#include <unistd.h>

namespace ovrane::runtime {
namespace {

using fixtures::EncoderOptions;
using fixtures::EncoderShape;

// The encoder written out plainly in double precision: one loop per formula,
// no BLAS, no blocking, weights read element by element from the file.
class Reference {
public:
    Reference(const std::filesystem::path& folder, const EncoderShape& shape, std::string prefix)
        : file_(SafetensorsFile::open(folder / "model.safetensors")), s_(shape), prefix_(std::move(prefix)) {}

    std::vector<std::vector<double>> forward(const std::vector<int32_t>& ids) const {
        const size_t n = ids.size(), h = size_t(s_.hidden);
        std::vector<std::vector<double>> x(n, std::vector<double>(h));
        auto words = tensor("embeddings.word_embeddings.weight");
        auto positions = tensor("embeddings.position_embeddings.weight");
        auto types = tensor("embeddings.token_type_embeddings.weight");
        int64_t count = 0;
        for (size_t i = 0; i < n; ++i) {
            // The architecture's rule: cumulative count of non-padding ids,
            // times the non-padding mask, plus the padding index.
            bool pad = ids[i] == s_.padTokenId;
            if (!pad) ++count;
            size_t position = size_t(s_.padTokenId + (pad ? 0 : count));
            for (size_t k = 0; k < h; ++k)
                x[i][k] = words[size_t(ids[i]) * h + k] + positions[position * h + k] + types[k];
        }
        norm(x, "embeddings.LayerNorm");
        for (int64_t l = 0; l < s_.layers; ++l) {
            const std::string p = "encoder.layer." + std::to_string(l) + ".";
            auto q = linear(x, p + "attention.self.query");
            auto k = linear(x, p + "attention.self.key");
            auto v = linear(x, p + "attention.self.value");
            const size_t heads = size_t(s_.heads), d = h / heads;
            std::vector<std::vector<double>> context(n, std::vector<double>(h, 0.0));
            for (size_t head = 0; head < heads; ++head)
                for (size_t i = 0; i < n; ++i) {
                    std::vector<double> score(n);
                    double top = -INFINITY;
                    for (size_t j = 0; j < n; ++j) {
                        double dot = 0;
                        for (size_t e = 0; e < d; ++e) dot += q[i][head * d + e] * k[j][head * d + e];
                        score[j] = dot / std::sqrt(double(d));
                        top = std::max(top, score[j]);
                    }
                    double sum = 0;
                    for (double& sc : score) sum += (sc = std::exp(sc - top));
                    for (size_t j = 0; j < n; ++j)
                        for (size_t e = 0; e < d; ++e) context[i][head * d + e] += score[j] / sum * v[j][head * d + e];
                }
            auto attended = linear(context, p + "attention.output.dense");
            add(attended, x);
            norm(attended, p + "attention.output.LayerNorm");
            auto wide = linear(attended, p + "intermediate.dense");
            for (auto& r : wide)
                for (double& e : r) e = 0.5 * e * (1.0 + std::erf(e / std::sqrt(2.0)));
            x = linear(wide, p + "output.dense");
            add(x, attended);
            norm(x, p + "output.LayerNorm");
        }
        return x;
    }

private:
    std::vector<double> tensor(const std::string& name) const {
        const TensorView* t = file_.find(prefix_ + name);
        if (!t) throw std::runtime_error("missing " + name);
        std::vector<double> out(size_t(t->elementCount()));
        for (size_t i = 0; i < out.size(); ++i) out[i] = t->floatAt(i);
        return out;
    }
    // x · Wᵀ + b, W stored [out, in].
    std::vector<std::vector<double>> linear(const std::vector<std::vector<double>>& x, const std::string& module) const {
        auto w = tensor(module + ".weight");
        auto b = tensor(module + ".bias");
        const size_t out = b.size(), in = x[0].size();
        std::vector<std::vector<double>> y(x.size(), std::vector<double>(out));
        for (size_t r = 0; r < x.size(); ++r)
            for (size_t o = 0; o < out; ++o) {
                double sum = b[o];
                for (size_t i = 0; i < in; ++i) sum += x[r][i] * w[o * in + i];
                y[r][o] = sum;
            }
        return y;
    }
    static void add(std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& b) {
        for (size_t r = 0; r < a.size(); ++r)
            for (size_t k = 0; k < a[r].size(); ++k) a[r][k] += b[r][k];
    }
    void norm(std::vector<std::vector<double>>& x, const std::string& module) const {
        auto w = tensor(module + ".weight");
        auto b = tensor(module + ".bias");
        for (auto& r : x) {
            double mean = 0, var = 0;
            for (double e : r) mean += e;
            mean /= double(r.size());
            for (double e : r) var += (e - mean) * (e - mean);
            var /= double(r.size());
            for (size_t k = 0; k < r.size(); ++k) r[k] = (r[k] - mean) / std::sqrt(var + s_.layerNormEps) * w[k] + b[k];
        }
    }

    SafetensorsFile file_;
    EncoderShape s_;
    std::string prefix_;
};

// Largest absolute difference between the model's rows and the reference's.
double maxDifference(const std::vector<float>& got, const std::vector<std::vector<double>>& want) {
    double worst = 0;
    size_t h = want.empty() ? 0 : want[0].size();
    EXPECT_EQ(got.size(), want.size() * h);
    for (size_t r = 0; r < want.size(); ++r)
        for (size_t k = 0; k < h; ++k) worst = std::max(worst, std::abs(double(got[r * h + k]) - want[r][k]));
    return worst;
}

// Hidden states leave each layer through a LayerNorm whose random weights and
// biases lie in [-1, 1], so every value is of order one. Single-precision
// products over at most 1030 terms, softmax sums and norms agree with double
// precision to a few 1e-7 on short inputs and 3e-6 on the longest (measured);
// 2e-5 leaves room for other OpenBLAS kernels of other processors. The
// smallest fault worth catching, the tanh approximation of GELU in place of
// the error function, moves values by 1.2e-4 or more; a position off by one,
// a missing bias or an unscaled score by far more.
constexpr double tolerance = 2e-5;

// A generated folder and the model loaded from it.
struct Built {
    explicit Built(EncoderOptions options) : o(std::move(options)) {
        vocab = fixtures::writeEncoderFolder(dir.path(), o);
        model = EmbeddingModel::load(dir.path());
    }
    Reference reference() const { return Reference(dir.path(), o.shape, o.robertaPrefix ? "roberta." : ""); }

    testing::TempDir dir;
    EncoderOptions o;
    int64_t vocab = 0;
    std::shared_ptr<const EmbeddingModel> model;
};

std::vector<int32_t> randomIds(size_t n, int64_t vocab, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> pick(0, int32_t(vocab - 1));
    std::vector<int32_t> ids(n);
    for (auto& id : ids) id = pick(rng);
    return ids;
}

TEST(EmbeddingModelTest, MatchesDoublePrecisionReferenceForEachDtypeAndNaming) {
    struct Case {
        const char* dtype;
        bool prefix;
    } cases[] = {{"F16", false}, {"F32", false}, {"BF16", false}, {"F16", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.dtype) + (c.prefix ? " roberta." : ""));
        EncoderOptions o;
        o.dtype = c.dtype;
        o.robertaPrefix = c.prefix;
        Built b(o);
        const auto& model = b.model;
        ASSERT_EQ(model->hiddenSize(), size_t(o.shape.hidden));
        EXPECT_EQ(model->config().vocabSize, b.vocab);
        Reference ref = b.reference();

        std::vector<std::vector<int32_t>> inputs = {
            model->tokenizer().encode("terraform plan 오류를 고치는 방법은?"),
            {0, 17, 1, 1, 40, 2},  // padding ids inside: positions 2, 3, 1, 1, 4, 5
            {1, 0, 5, 2},          // padding first
            {1, 1, 1},             // nothing but padding
        };
        ASSERT_GT(inputs[0].size(), 4u);
        EXPECT_EQ(inputs[0].front(), 0);  // <s>
        for (const auto& ids : inputs) {
            SCOPED_TRACE(::testing::PrintToString(ids));
            EXPECT_LT(maxDifference(model->lastHiddenStates(ids), ref.forward(ids)), tolerance);
        }
    }
}

TEST(EmbeddingModelTest, OneTokenAnd384TokenInputs) {
    Built b{EncoderOptions{}};
    const auto& model = b.model;
    Reference ref = b.reference();
    auto longIds = randomIds(384, b.vocab, 3);
    longIds[100] = longIds[101] = longIds[383] = int32_t(b.o.shape.padTokenId);
    for (const auto& ids : {std::vector<int32_t>{0}, std::vector<int32_t>{1}, longIds}) {
        SCOPED_TRACE(ids.size());
        EXPECT_LT(maxDifference(model->lastHiddenStates(ids), ref.forward(ids)), tolerance);
    }
    EXPECT_TRUE(model->lastHiddenStates({}).empty());
}

// Inputs longer than one block of attention rows are computed block by block.
TEST(EmbeddingModelTest, InputLongerThanOneAttentionBlock) {
    EncoderOptions o;
    o.shape.layers = 1;
    o.shape.maxPositions = 1100;
    Built b(o);
    auto ids = randomIds(1030, b.vocab, 9);
    EXPECT_LT(maxDifference(b.model->lastHiddenStates(ids), b.reference().forward(ids)), tolerance);
}

TEST(EmbeddingModelTest, ThreadCountsGiveTheSameStates) {
    EncoderOptions o;
    o.shape.hidden = 64;
    o.shape.intermediate = 256;
    Built b(o);
    const auto& model = b.model;
    auto ids = randomIds(300, b.vocab, 5);
    setMatrixThreads(1);
    EXPECT_EQ(matrixThreads(), 1);
    auto one = model->lastHiddenStates(ids);
    setMatrixThreads(3);
    EXPECT_EQ(matrixThreads(), 3);
    auto three = model->lastHiddenStates(ids);
    setMatrixThreads(0);  // back to the default: cores less one
    EXPECT_GE(matrixThreads(), 1);
    // OpenBLAS shares a product out differently for each thread count, which
    // reorders a few sums: the states agree to float rounding, not bit for bit
    // (measured up to 6e-7).
    ASSERT_EQ(one.size(), three.size());
    double worst = 0;
    for (size_t i = 0; i < one.size(); ++i) worst = std::max(worst, double(std::abs(one[i] - three[i])));
    EXPECT_LT(worst, 1e-5);
    EXPECT_NE(one, model->lastHiddenStates(std::vector<int32_t>(ids.begin() + 1, ids.end())));
}

TEST(EmbeddingModelTest, RefusesIdsOutsideTheVocabularyAndOverlongInputs) {
    EncoderOptions o;
    o.shape.maxPositions = 12;  // positions 2..11: ten ids at most
    Built b(o);
    const auto& model = b.model;
    const int64_t vocab = b.vocab;
    EXPECT_EQ(model->maxInputIds(), 10u);
    EXPECT_EQ(model->lastHiddenStates(std::vector<int32_t>(10, 5)).size(), 10 * model->hiddenSize());
    // Padding ids take no position of their own, but the length limit counts every id.
    for (const auto& ids : {std::vector<int32_t>(11, 5), std::vector<int32_t>{0, -1, 2}, std::vector<int32_t>{0, int32_t(vocab)}}) {
        SCOPED_TRACE(::testing::PrintToString(ids));
        try {
            model->lastHiddenStates(ids);
            ADD_FAILURE() << "no failure";
        } catch (const EmbeddingModel::Failure& e) {
            EXPECT_TRUE(e.description().starts_with("임베딩 모델에 넣을 수 없는 입력이에요: ")) << e.description();
        }
    }
}

// Each broken folder fails with a text that names what is wrong.
TEST(EmbeddingModelTest, RefusesBrokenFolders) {
    using json = nlohmann::ordered_json;
    auto editConfig = [](const std::filesystem::path& folder, const std::function<void(json&)>& edit) {
        json c = json::parse(testing::readFile(folder / "config.json"));
        edit(c);
        std::ofstream(folder / "config.json", std::ios::trunc) << c.dump();
    };
    auto rewriteWeights = [](const std::filesystem::path& folder, const std::function<void(std::vector<fixtures::TensorSpec>&)>& edit) {
        auto tensors = fixtures::encoderTensors(EncoderShape{}, 301, "F16");
        edit(tensors);
        std::ofstream(folder / "model.safetensors", std::ios::binary | std::ios::trunc) << fixtures::safetensorsBytes(tensors);
    };
    auto drop = [](std::vector<fixtures::TensorSpec>& t, const std::string& name) {
        std::erase_if(t, [&](const auto& s) { return s.name == name; });
    };
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> breakIt;
        const char* expected;
    } cases[] = {
        {"another model type", [&](auto& f) { editConfig(f, [](json& c) { c["model_type"] = "gemma3_text"; }); }, "model_type"},
        {"config missing", [](auto& f) { std::filesystem::remove(f / "config.json"); }, "config.json is missing"},
        {"no hidden size", [&](auto& f) { editConfig(f, [](json& c) { c.erase("hidden_size"); }); }, "hidden_size"},
        {"heads do not divide", [&](auto& f) { editConfig(f, [](json& c) { c["num_attention_heads"] = 5; }); }, "multiple"},
        {"absurd layer count", [&](auto& f) { editConfig(f, [](json& c) { c["num_hidden_layers"] = 1 << 30; }); }, "num_hidden_layers"},
        {"other activation", [&](auto& f) { editConfig(f, [](json& c) { c["hidden_act"] = "relu"; }); }, "hidden_act"},
        {"relative positions", [&](auto& f) { editConfig(f, [](json& c) { c["position_embedding_type"] = "relative_key"; }); }, "position_embedding_type"},
        {"padding id as text", [&](auto& f) { editConfig(f, [](json& c) { c["pad_token_id"] = "1"; }); }, "pad_token_id is not an integer"},
        {"negative epsilon", [&](auto& f) { editConfig(f, [](json& c) { c["layer_norm_eps"] = -1e-5; }); }, "layer_norm_eps"},
        {"no room after padding", [&](auto& f) { editConfig(f, [](json& c) { c["max_position_embeddings"] = 2; }); }, "max_position_embeddings"},
        {"more layers than tensors", [&](auto& f) { editConfig(f, [](json& c) { c["num_hidden_layers"] = 3; }); }, "encoder.layer.2."},
        {"vocabulary smaller than the tokenizer's", [&](auto& f) {
             editConfig(f, [](json& c) { c["vocab_size"] = 100; });
             rewriteWeights(f, [](auto& t) { t = fixtures::encoderTensors(EncoderShape{}, 100, "F16"); });
         }, "tokenizer"},
        {"missing tensor", [&](auto& f) { rewriteWeights(f, [&](auto& t) { drop(t, "encoder.layer.1.intermediate.dense.bias"); }); },
         "encoder.layer.1.intermediate.dense.bias is missing"},
        {"wrong shape", [&](auto& f) {
             rewriteWeights(f, [](auto& t) {
                 for (auto& s : t)
                     if (s.name == "encoder.layer.0.output.dense.weight") s.shape = {64, 32};
             });
         }, "[64, 32], config.json asks for [32, 64]"},
        {"no word embeddings", [&](auto& f) { rewriteWeights(f, [&](auto& t) { drop(t, "embeddings.word_embeddings.weight"); }); },
         "embeddings.word_embeddings.weight"},
        {"packed weights", [&](auto& f) {
             editConfig(f, [](json& c) { c["quantization"] = {{"group_size", 32}, {"bits", 4}}; });
             rewriteWeights(f, [](auto& t) {
                 for (auto& s : t)
                     if (s.name == "encoder.layer.0.intermediate.dense.weight") s = {s.name, "U32", {64, 4}, {}};
                 t.push_back({"encoder.layer.0.intermediate.dense.scales", "F16", {64, 1}, {}});
                 t.push_back({"encoder.layer.0.intermediate.dense.biases", "F16", {64, 1}, {}});
             });
         }, "packed"},
        {"tokenizer missing", [](auto& f) { std::filesystem::remove(f / "tokenizer.json"); }, "tokenizer.json"},
        {"tokenizer not JSON", [](auto& f) { std::ofstream(f / "tokenizer.json", std::ios::trunc) << "{"; }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir dir;
        EncoderOptions o;
        fixtures::writeEncoderFolder(dir.path(), o);
        c.breakIt(dir.path());
        try {
            EmbeddingModel::load(dir.path());
            ADD_FAILURE() << "loaded";
        } catch (const EmbeddingModel::Failure& e) {
            EXPECT_NE(e.description().find(c.expected), std::string::npos) << e.description();
        }
    }
    testing::TempDir empty;
    EXPECT_THROW(EmbeddingModel::load(empty.path() / "absent"), EmbeddingModel::Failure);
}

// OpenBLAS starts its worker threads when its library loads. Loaded with the
// program, those threads would exist before an application blocks its
// termination signals and would take the signals it waits for on a signalfd.
// So the library is opened with the first encoder, and its workers inherit the
// signal mask of the thread that loads it. Checked in a fresh process of this
// test program, where no other test has loaded anything.
TEST(EmbeddingModelTest, OpenBlasStartsOnlyWithTheFirstEncoderUnderTheLoadersSignalMask) {
    auto mapped = [] { return testing::readFile("/proc/self/maps").find("libopenblas") != std::string::npos; };
    if (std::getenv("OVRANE_ENCODER_CHILD")) {
        ASSERT_FALSE(mapped());
        sigset_t terminate;
        sigemptyset(&terminate);
        sigaddset(&terminate, SIGTERM);
        ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &terminate, nullptr), 0);
        Built b{EncoderOptions{}};
        ASSERT_TRUE(mapped());
        size_t threads = 0;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            ++threads;
            std::string status = testing::readFile(task.path() / "status");
            size_t at = status.find("SigBlk:");
            ASSERT_NE(at, std::string::npos);
            unsigned long long blocked = std::strtoull(status.c_str() + at + 7, nullptr, 16);
            EXPECT_TRUE(blocked & (1ull << (SIGTERM - 1))) << task.path() << " does not block SIGTERM";
        }
        if (std::thread::hardware_concurrency() > 1) {
            EXPECT_GT(threads, 1u);  // the workers are there, and checked
        }
        return;
    }
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = '\0';
    auto r = testing::run({self, "--gtest_filter=EmbeddingModelTest.OpenBlasStartsOnlyWithTheFirstEncoderUnderTheLoadersSignalMask"},
                          "", {"OVRANE_ENCODER_CHILD=1"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace ovrane::runtime
