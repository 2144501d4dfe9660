#include "ovrane/runtime/model_folder.h"
#include "test_support.h"
#include "tiny_folders.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ovrane::runtime {
namespace {

using fixtures::Broken;
using fixtures::FolderOptions;

TEST(SafetensorsTest, ReadsEveryDtypeWithValues) {
    float f32[2] = {1.5f, -2.25f};
    uint16_t f16[2] = {0x3c00, 0xc000};   // 1, -2
    uint16_t bf16[2] = {0x3fc0, 0x4040};  // 1.5, 3
    uint32_t u32[2] = {0x76543210u, 0xfedcba98u};
    auto bytes = [](const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); };
    std::string file = fixtures::safetensorsBytes({{"a", "F32", {2}, bytes(f32, 8)},
                                                   {"b", "F16", {1, 2}, bytes(f16, 4)},
                                                   {"c", "BF16", {2, 1}, bytes(bf16, 4)},
                                                   {"d", "U32", {2}, bytes(u32, 8)},
                                                   {"empty", "F32", {0, 4}, std::string()}});
    auto st = SafetensorsFile::fromBytes(std::as_bytes(std::span(file.data(), file.size())), "t");
    EXPECT_EQ(st.tensors().at("a").toFloats(), (std::vector<float>{1.5f, -2.25f}));
    EXPECT_EQ(st.tensors().at("b").toFloats(), (std::vector<float>{1.0f, -2.0f}));
    EXPECT_EQ(st.tensors().at("c").toFloats(), (std::vector<float>{1.5f, 3.0f}));
    EXPECT_EQ(st.tensors().at("d").u32At(1), 0xfedcba98u);
    EXPECT_EQ(st.tensors().at("c").shape, (std::vector<int64_t>{2, 1}));
    EXPECT_EQ(st.tensors().at("empty").elementCount(), 0);
    EXPECT_EQ(st.metadata().at("format"), "mlx");
    EXPECT_THROW(st.tensors().at("d").toFloats(), SafetensorsFile::Failure);
}

TEST(SafetensorsTest, HalfPrecisionSpecialValues) {
    EXPECT_EQ(halfToFloat(0x0001), std::ldexp(1.0f, -24));  // smallest subnormal
    EXPECT_EQ(halfToFloat(0x7bff), 65504.0f);
    EXPECT_TRUE(std::isinf(halfToFloat(0xfc00)) && halfToFloat(0xfc00) < 0);
    EXPECT_TRUE(std::isnan(halfToFloat(0x7e00)));
    EXPECT_EQ(std::signbit(halfToFloat(0x8000)), true);
}

// Headers that must be refused, each for its own reason, without reading
// outside the buffer.
TEST(SafetensorsTest, RefusesUnsoundHeaders) {
    auto withSize = [](uint64_t n, const std::string& rest) {
        std::string out(8, '\0');
        for (int i = 0; i < 8; ++i) out[i] = char((n >> (8 * i)) & 0xff);
        return out + rest;
    };
    const std::string h1 = R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})";
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"short", "abc"},
        {"size past end", withSize(1000, h1)},
        {"size beyond limit", withSize(uint64_t(1) << 62, h1)},
        {"not an object", withSize(2, "[]")},
        {"negative shape", withSize(56, R"({"a":{"dtype":"F32","shape":[-2],"data_offsets":[0,8]}})")},
        {"shape overflow",
         withSize(84, R"({"a":{"dtype":"F32","shape":[4294967296,4294967296],"data_offsets":[0,0]}})")},
        {"fractional offset", withSize(58, R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8.5]}})")},
        {"reversed offsets", withSize(56, R"({"a":{"dtype":"F32","shape":[0],"data_offsets":[8,0]}})") + std::string(8, 0)},
        {"missing dtype", withSize(36, R"({"a":{"shape":[2],"data_offsets":[0,8]}})") + std::string(8, 0)},
        {"metadata not texts", withSize(32, R"({"__metadata__":{"n":1}}      )")},
        {"trailing data", withSize(h1.size(), h1) + std::string(12, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(SafetensorsFile::fromBytes(std::as_bytes(std::span(c.bytes.data(), c.bytes.size())), "t"),
                     SafetensorsFile::Failure);
    }
}

class ModelFolderTest : public ::testing::Test {
protected:
    testing::TempDir dir;
};

TEST_F(ModelFolderTest, LoadsSingleAndShardedFoldersAlike) {
    for (bool quantized : {false, true}) {
        FolderOptions o;
        o.quantized = quantized;
        fixtures::writeModelFolder(dir.path() / "one", o);
        o.shards = 3;
        fixtures::writeModelFolder(dir.path() / "three", o);
        auto one = ModelFolder::load(dir.path() / "one");
        auto three = ModelFolder::load(dir.path() / "three");
        ASSERT_EQ(one.tensors().size(), three.tensors().size());
        for (const auto& [name, view] : one.tensors()) {
            const TensorView* other = three.tensor(name);
            ASSERT_NE(other, nullptr) << name;
            EXPECT_EQ(view.shape, other->shape);
            EXPECT_EQ(view.dtype, other->dtype);
        }
        EXPECT_EQ(one.config().modelType, "gemma3");
        EXPECT_EQ(one.config().textModelType, "gemma3_text");
        EXPECT_EQ(one.config().integer("hidden_size"), 32);
        EXPECT_EQ(one.config().eosTokenIds(), (std::vector<int32_t>{1, 106}));
        EXPECT_EQ(one.config().quantization.has_value(), quantized);
        auto w = one.weightAsFloats("model.layers.0.self_attn.q_proj.weight");
        EXPECT_EQ(w.size(), 64u * 32u);
        std::filesystem::remove_all(dir.path() / "one");
        std::filesystem::remove_all(dir.path() / "three");
    }
}

// Packed 4-bit values: value k of a word sits in bits 4k..4k+3, and each group
// of 32 values shares one scale and one bias.
TEST_F(ModelFolderTest, DequantisesPackedWeightsByGroup) {
    FolderOptions o;
    o.quantized = true;
    fixtures::writeModelFolder(dir.path(), o);
    uint32_t words[2 * 8];
    for (int i = 0; i < 16; ++i) words[i] = 0x76543210u + uint32_t(i);
    float scales[4] = {1.0f, 0.5f, 2.0f, -1.0f};
    float biases[4] = {0.0f, 1.0f, -3.0f, 0.25f};
    auto bytes = [](const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); };
    std::string file = fixtures::safetensorsBytes({{"p.weight", "U32", {2, 8}, bytes(words, sizeof words)},
                                                   {"p.scales", "F32", {2, 2}, bytes(scales, sizeof scales)},
                                                   {"p.biases", "F32", {2, 2}, bytes(biases, sizeof biases)}});
    std::filesystem::remove(dir.path() / "model.safetensors");
    dir.write("model.safetensors", file);
    auto m = ModelFolder::load(dir.path());
    auto w = m.weightAsFloats("p.weight");
    ASSERT_EQ(w.size(), 128u);
    EXPECT_EQ(w[0], 0.0f);                      // word 0, value 0 = 0, group 0
    EXPECT_EQ(w[7], 7.0f);                      // word 0, value 7 = 7
    EXPECT_EQ(w[8], 1.0f);                      // word 1 = 0x76543211, value 0 = 1
    EXPECT_EQ(w[32], 0.5f * 4 + 1.0f);          // word 4 = 0x76543214, group 1
    EXPECT_EQ(w[64], 2.0f * 8 - 3.0f);          // second row, group 2
    EXPECT_EQ(w[127], -1.0f * 7 + 0.25f);       // last word 0x7654321f, value 7
}

TEST_F(ModelFolderTest, EveryBrokenVariantFailsWithALoadError) {
    for (Broken b : fixtures::allBroken()) {
        SCOPED_TRACE(fixtures::name(b));
        auto folder = dir.path() / fixtures::name(b) / "model";
        fixtures::writeBrokenFolder(folder, b);
        try {
            ModelFolder::load(folder);
            ADD_FAILURE() << "loaded";
        } catch (const ModelFolder::Failure& e) {
            EXPECT_TRUE(e.description().starts_with("모델 폴더를 불러오지 못했어요: ")) << e.description();
        }
    }
}

}  // namespace
}  // namespace ovrane::runtime
