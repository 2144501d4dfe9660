/*
 * Checks how model files are read, from the bottom layer up. The first tests feed hand-built
 * safetensors bytes to the parser and compare values, copy ranges and refusals. The folder tests
 * then write small model folders to a temporary directory and load them whole, split into shards,
 * quantised or damaged. The last group plants hostile JSON in a copy of a good folder, or alters
 * its weights after loading, and runs the decoder, chat, encoder and bare folder readers over it.
 * Throughout, bad input has to surface as a catchable error with a short text, never as a crash.
 */
#include "ovrane/runtime/model_folder.h"
#include "folder/safetensors.h"
#include "ovrane/runtime/chat_session.h"
#include "ovrane/runtime/embedding_model.h"
#include "ovrane/runtime/gemma_model.h"
#include "encoder_folders.h"
#include "gemma_folders.h"
#include "test_support.h"
#include "tiny_folders.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <functional>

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
    // Payload sizes must match dtype and shape: two F32 or U32 values take 8 bytes, two F16 or
    // BF16 values take 4, and the shape {0, 4} holds 0 * 4 = 0 elements, so its payload is empty.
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
    // U32 holds packed words, not numbers, so asking for them as floats has to throw rather than
    // convert each word.
    EXPECT_THROW(st.tensors().at("d").toFloats(), SafetensorsFile::Failure);
}

TEST(SafetensorsTest, CopiesAreReadFromTheFileAndStayInsideIt) {
    // 4172 bytes make 1043 whole U32 words. The fill steps by 7, which is odd, so the pattern runs
    // through all 256 byte values before it repeats, and a copy taken a few bytes off cannot
    // compare equal.
    std::string payload(4096 + 76, '\0');
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = char(i * 7 + 3);
    const std::string file = fixtures::safetensorsBytes({{"w", "U32", {int64_t(payload.size() / 4)}, payload}});
    testing::TempDir dir;
    const auto path = dir.path() / "model.safetensors";
    fixtures::writeFile(path, file);
    const auto opened = SafetensorsFile::open(path);
    const auto inMemory = SafetensorsFile::fromBytes(std::as_bytes(std::span(file.data(), file.size())), "t");
    // The same ranges run against a file-backed and a memory-backed reader, since both must apply
    // the same bounds.
    for (const SafetensorsFile* st : {&opened, &inMemory}) {
        const std::byte* w = st->tensors().at("w").data.data();
        const size_t n = payload.size();
        // Offsets count from the first payload byte. An empty range at the very end is allowed,
        // while one byte there, or 11 bytes starting 10 before the end, runs over. Going back by
        // the whole file size lands before the file's first byte, and size_t(-1) makes a plain
        // start + size sum wrap around, so a check written that way would let it through.
        struct Range {
            std::ptrdiff_t from;
            size_t size;
            bool inside;
        } ranges[] = {{0, n, true}, {5, 4000, true}, {std::ptrdiff_t(n), 0, true}, {std::ptrdiff_t(n) - 1, 1, true},
                      {std::ptrdiff_t(n), 1, false}, {std::ptrdiff_t(n) - 10, 11, false}, {-std::ptrdiff_t(file.size()), 1, false},
                      {0, size_t(-1), false}};
        for (const auto& r : ranges) {
            SCOPED_TRACE(::testing::Message() << r.from << "+" << r.size);
            // A refused range gets a one-byte buffer, because allocating size_t(-1) bytes would
            // itself throw before the copy was tried.
            std::vector<std::byte> out(r.inside ? r.size : 1);
            // The address is computed on integers because pointer arithmetic outside the array is
            // undefined behaviour. A negative offset becomes a huge unsigned value, and the sum
            // wraps back to the address before the payload.
            const auto* at = reinterpret_cast<const std::byte*>(uintptr_t(w) + uintptr_t(r.from));
            // Fatal on purpose: after a wrong answer the comparison below would read a buffer that
            // was not filled, or one that is too small.
            ASSERT_EQ(st->copy(at, r.size, out.data()), r.inside);
            if (r.inside && r.size > 0) {
                EXPECT_EQ(std::memcmp(out.data(), payload.data() + r.from, r.size), 0);
            }
        }
    }
    // A file cut short after it was opened is a load error, not a fault.
    std::filesystem::resize_file(path, 100);
    // The tensor view still describes 4172 bytes while the file now has 100, so the range passes
    // as being inside and the shortfall shows only when the bytes are read.
    std::vector<std::byte> out(payload.size());
    EXPECT_THROW(opened.copy(opened.tensors().at("w").data.data(), payload.size(), out.data()), SafetensorsFile::Failure);
}

// A half has 1 sign bit, 5 exponent bits and 10 fraction bits. 0x7bff is the largest finite one:
// (2 - 1/1024) * 2^15 = 65504. 0x8000 is negative zero, which compares equal to 0.0f, so its sign
// bit is tested instead of its value.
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
    // Puts the 8-byte little-endian header length in front of the given bytes. The length is
    // passed separately so that it can disagree with the text: withSize(1000, h1) announces 1000
    // bytes and supplies 54.
    auto withSize = [](uint64_t n, const std::string& rest) {
        std::string out(8, '\0');
        for (int i = 0; i < 8; ++i) out[i] = char((n >> (8 * i)) & 0xff);
        return out + rest;
    };
    // A well-formed header for 8 data bytes. The size cases pair it with a false length, and the
    // trailing data case gives it the right length but 12 bytes of data, 4 more than the tensor
    // covers.
    const std::string h1 = R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})";
    // The length given for this one is exact, so the 100,000 nested arrays do reach the JSON
    // reader, which must refuse them without running out of stack.
    const std::string deepHeader =
        R"({"__metadata__":{"a":)" + std::string(100000, '[') + std::string(100000, ']') + "}}";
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
        {"deep metadata", withSize(deepHeader.size(), deepHeader)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(SafetensorsFile::fromBytes(std::as_bytes(std::span(c.bytes.data(), c.bytes.size())), "t"),
                     SafetensorsFile::Failure);
    }
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own
// temporary directory.
class ModelFolderTest : public ::testing::Test {
protected:
    testing::TempDir dir;
};

TEST_F(ModelFolderTest, LoadsSingleAndShardedFoldersAlike) {
    for (bool quantized : {false, true}) {
        // Declared inside the loop so that the shard count set below does not carry over into the
        // next pass, whose first folder must be a single file again.
        FolderOptions o;
        o.quantized = quantized;
        fixtures::writeModelFolder(dir.path() / "one", o);
        o.shards = 3;
        fixtures::writeModelFolder(dir.path() / "three", o);
        auto one = ModelFolder::load(dir.path() / "one");
        auto three = ModelFolder::load(dir.path() / "three");
        // Equal counts, together with every name of one folder being found in the other, prove
        // that both hold the same set of tensors.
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
        // The count is that of the logical 64 by 32 matrix in both passes. The quantised folder
        // must return expanded values, not its smaller number of packed words.
        EXPECT_EQ(w.size(), 64u * 32u);
        // The next pass writes to the same two paths, so files from this one must not be left to
        // mix with them.
        std::filesystem::remove_all(dir.path() / "one");
        std::filesystem::remove_all(dir.path() / "three");
    }
}

// Packed 4-bit values: value k of a word sits in bits 4k..4k+3, and each group
// of 32 values shares one scale and one bias.
TEST_F(ModelFolderTest, DequantisesPackedWeightsByGroup) {
    // The folder is written as quantised for the sake of its config, which tells the loader how to
    // unpack. Its weights file is then swapped for one with known contents.
    FolderOptions o;
    o.quantized = true;
    fixtures::writeModelFolder(dir.path(), o);
    // Two rows of 8 words, 8 values to a word, give 64 values a row and so two groups a row.
    // Scales and biases are therefore 2 by 2, and group 2 is the first group of the second row.
    uint32_t words[2 * 8];
    // The base word ends in a zero digit and i stays below 16, so the sum changes only the lowest
    // 4 bits. Value 0 of each word thus tells which word it came from.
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
    // Each expected number is scale * value + bias. For w[32] that is 0.5 * 4 + 1 = 3, for w[64]
    // it is 2 * 8 - 3 = 13, and for w[127] it is -1 * 7 + 0.25 = -6.75. A mix-up of nibble order,
    // rows or groups changes at least one of them.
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
        // Only the folder's own failure type is caught. Any other exception leaves the test body
        // and is reported as a failure, so a stray parser or file system error cannot pass for a
        // load error.
        try {
            ModelFolder::load(folder);
            ADD_FAILURE() << "loaded";
        } catch (const ModelFolder::Failure& e) {
            // The prefix is the Korean text for "Could not load the model folder: ". Rewording it
            // in the runtime means changing it here too.
            EXPECT_TRUE(e.description().starts_with("모델 폴더를 불러오지 못했어요: ")) << e.description();
        }
    }
}

// A JSON value nested 100,000 levels deep: 200 KB, far under every size cap.
// Read without a bound, it overflows the stack when it is copied, printed or
// compared.
const std::string& deepValue() {
    // Built once on first use and deliberately never freed, so no destructor runs at exit while
    // something might still refer to it.
    static const std::string& deep = *new std::string(std::string(100000, '[') + std::string(100000, ']'));
    return deep;
}

// Rewrites a JSON file of a folder (null when absent) with `mark` putting the
// text "MARK" where `value` goes; the value is put in as text, since printing
// a deep document would itself recurse.
void putValue(const std::filesystem::path& file, const std::function<void(nlohmann::json&)>& mark,
              const std::string& value) {
    // An absent file starts as null, which turns into an object as soon as `mark` assigns a key.
    nlohmann::json j = std::filesystem::exists(file) ? nlohmann::json::parse(testing::readFile(file)) : nlohmann::json();
    mark(j);
    std::string text = j.dump();
    // The search includes the quotes, so 6 characters are replaced and {"a":"MARK"} becomes
    // {"a":[[...]]}. Only the first occurrence is swapped, so `mark` should place the text once.
    size_t at = text.find("\"MARK\"");
    // This returns from putValue alone. The caller carries on with the file unchanged, though the
    // test is already marked as failed.
    ASSERT_NE(at, std::string::npos);
    fixtures::writeFile(file, text.replace(at, 6, value));
}

using Loader = std::function<void(const std::filesystem::path&)>;

// Every way the runtime reads a folder: the decoder, the chat model (tokenizer,
// template, generation settings), the encoder and the bare folder.
const std::vector<std::pair<const char*, Loader>>& loaders() {
    // The chat model is given a factory that yields a null source, so this entry exercises its
    // files without needing a decoder behind it. Like the text above, the list is never destroyed.
    static const auto& all = *new std::vector<std::pair<const char*, Loader>>{
        {"decoder", [](const auto& f) { GemmaModel::load(f, {.threads = 1}); }},
        {"chat model", [](const auto& f) { LanguageModel::load(f, [] { return std::unique_ptr<LogitsSource>(); }); }},
        {"encoder", [](const auto& f) { EmbeddingModel::load(f); }},
        {"folder", [](const auto& f) { ModelFolder::load(f); }},
    };
    return all;
}

// Selects which prepared folder a case is copied from.
enum class Kind { decoder, encoder, sharded };

// Deep JSON anywhere in a model folder is that folder's load error, for every
// reader of the file, and never takes the process down.
TEST(HostileFolderTest, DeepJSONInAnyFileIsALoadError) {
    testing::TempDir dir;
    fixtures::writeGemmaFolder(dir.path() / "decoder", {});
    fixtures::writeEncoderFolder(dir.path() / "encoder", {});
    FolderOptions sharded;
    sharded.shards = 2;
    fixtures::writeModelFolder(dir.path() / "sharded", sharded);
    // `where` serves only the trace message. `mark` changes one spot in the parsed file, and
    // putValue then puts the deep text there.
    struct Case {
        Kind kind;
        const char* file;
        const char* where;
        std::function<void(nlohmann::json&)> mark;
    } cases[] = {
        {Kind::decoder, "config.json", "the whole file", [](auto& j) { j = "MARK"; }},
        {Kind::decoder, "config.json", "a layer type", [](auto& j) { j["text_config"]["layer_types"][0] = "MARK"; }},
        {Kind::decoder, "config.json", "hidden_size", [](auto& j) { j["text_config"]["hidden_size"] = "MARK"; }},
        {Kind::decoder, "config.json", "eos_token_id", [](auto& j) { j["eos_token_id"] = "MARK"; }},
        {Kind::decoder, "config.json", "quantization mode", [](auto& j) { j["quantization"]["mode"] = "MARK"; }},
        {Kind::decoder, "tokenizer.json", "a split behaviour",
         [](auto& j) { j["pre_tokenizer"] = {{"type", "Split"}, {"pattern", {{"String", " "}}}, {"behavior", "MARK"}}; }},
        {Kind::decoder, "tokenizer_config.json", "bos_token", [](auto& j) { j["bos_token"] = "MARK"; }},
        {Kind::decoder, "generation_config.json", "eos_token_id", [](auto& j) { j["eos_token_id"] = "MARK"; }},
        {Kind::encoder, "config.json", "hidden_size", [](auto& j) { j["hidden_size"] = "MARK"; }},
        {Kind::encoder, "tokenizer.json", "the normalizer", [](auto& j) { j["normalizer"] = "MARK"; }},
        {Kind::sharded, "model.safetensors.index.json", "the metadata", [](auto& j) { j["metadata"] = "MARK"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ", " + c.where);
        const char* base = c.kind == Kind::decoder ? "decoder" : c.kind == Kind::encoder ? "encoder" : "sharded";
        auto folder = dir.path() / "case";
        std::filesystem::remove_all(folder);
        // Each case works on a new copy, so damage from an earlier case cannot be what makes a
        // later one fail.
        std::filesystem::copy(dir.path() / base, folder, std::filesystem::copy_options::recursive);
        putValue(folder / c.file, c.mark, deepValue());
        int refused = 0;
        // All four readers meet the damaged folder, including those that do not suit it. A reader
        // may load it or throw a text::Error; any other exception type ends the test as a failure.
        for (const auto& [reader, load] : loaders()) {
            try {
                load(folder);
            } catch (const text::Error& e) {
                // Another reader may refuse the folder for being of the other kind.
                if (e.description().find("nested too deeply") != std::string::npos) ++refused;
            }
        }
        // At least one reader must name the depth as its reason. The exact number is left open
        // because it depends on which readers open the file.
        EXPECT_GE(refused, 1);
    }
}

// Outside values in error texts are quoted short: a text cut after 40
// characters, a list or an object by its kind only.
TEST(HostileFolderTest, ErrorTextsQuoteOutsideValuesShort) {
    // The value carries its own quotes because putValue replaces the marker together with its
    // quotes. `cut` is what must remain of it: 40 characters, then three dots, inside quotes.
    const std::string longText = "\"" + std::string(100000, 'z') + "\"";
    // Sixty levels have to stay under the nesting limit. The cases expect the message about the
    // bad value itself, which a refusal for depth would pre-empt.
    const std::string nested = std::string(60, '[') + "1" + std::string(60, ']');
    const std::string cut = "\"" + std::string(40, 'z') + "...\"";
    testing::TempDir dir;
    fixtures::writeGemmaFolder(dir.path() / "decoder", {});
    // `quoted` is a fragment of the expected message and doubles as the trace label. It spans some
    // fixed wording next to the value, so the quote must appear in the right message.
    struct Case {
        const char* file;
        std::function<void(nlohmann::json&)> mark;
        std::string value;
        std::string quoted;
    } cases[] = {
        {"config.json", [](auto& j) { j["model_type"] = "MARK"; }, longText, "unsupported model type " + cut},
        {"config.json", [](auto& j) { j["text_config"]["model_type"] = "MARK"; }, nested,
         "unsupported text model type [...]"},
        {"config.json", [](auto& j) { j["quantization"]["mode"] = "MARK"; }, longText, "supported, not " + cut},
        {"config.json", [](auto& j) { j["text_config"]["layer_types"][0] = "MARK"; }, nested, "layer type [...] is"},
        {"config.json", [](auto& j) { j["text_config"]["hidden_activation"] = "MARK"; }, longText,
         "hidden_activation " + cut},
        {"tokenizer.json",
         [](auto& j) { j["pre_tokenizer"] = {{"type", "Split"}, {"pattern", {{"String", " "}}}, {"behavior", "MARK"}}; },
         nested, "unknown split behavior [...]"},
        {"tokenizer.json", [](auto& j) { j["decoder"] = {{"type", "MARK"}}; }, longText, "unsupported decoder " + cut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quoted);
        auto folder = dir.path() / "case";
        std::filesystem::remove_all(folder);
        std::filesystem::copy(dir.path() / "decoder", folder, std::filesystem::copy_options::recursive);
        putValue(folder / c.file, c.mark, c.value);
        std::string text;
        for (const auto& [reader, load] : loaders()) {
            try {
                load(folder);
            } catch (const text::Error& e) {
                if (e.description().find(c.quoted) != std::string::npos) text = e.description();
                // The limit applies to every error a reader gives, not just the expected one. A
                // 100,000 character value copied whole into any of them would break it.
                EXPECT_LT(e.description().size(), 300u) << reader;
            }
        }
        // Stays empty when no reader produced the expected fragment, even if all of them refused
        // the folder for other reasons.
        EXPECT_FALSE(text.empty());
    }
}

// A weights file cut short or rewritten in place after the load (cp over it,
// rsync --inplace) fails the next pass with the folder's error; the process
// lives on, and the model works again once loaded again.
TEST(HostileFolderTest, WeightsChangedAfterTheLoadFailTheNextPass) {
    testing::TempDir dir;
    fixtures::writeGemmaFolder(dir.path() / "decoder", {});
    fixtures::writeEncoderFolder(dir.path() / "encoder", {});
    const std::vector<int32_t> ids = {0, 5, 2};
    using Pass = std::function<void()>;
    // `change` receives the original bytes as well, so that the rewriting case can leave identical
    // contents behind. There the loaded model has to notice the write itself, not a difference in
    // data.
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path& weights, const std::string& bytes)> change;
    } cases[] = {
        {"cut short", [](const auto& w, const auto&) { std::filesystem::resize_file(w, 8); }},
        {"emptied", [](const auto& w, const auto&) { std::filesystem::resize_file(w, 0); }},
        {"rewritten in place", [](const auto& w, const auto& bytes) { fixtures::writeFile(w, bytes); }},
    };
    for (const auto& c : cases) {
        for (const char* kind : {"decoder", "encoder"}) {
            SCOPED_TRACE(std::string(c.what) + ", " + kind);
            auto folder = dir.path() / "case";
            std::filesystem::remove_all(folder);
            std::filesystem::copy(dir.path() / kind, folder, std::filesystem::copy_options::recursive);
            const auto weights = folder / "model.safetensors";
            const std::string bytes = testing::readFile(weights);
            // An older time, so that rewriting the same bytes shows in the modification time.
            std::filesystem::last_write_time(weights, std::filesystem::last_write_time(weights) - std::chrono::hours(1));
            // Hides which kind of model is under test. The lambda keeps its own copy of the model
            // handle, so the model outlives the block that loaded it, while `ids` is borrowed from
            // the enclosing test.
            Pass pass;
            if (std::string(kind) == "decoder") {
                auto model = GemmaModel::load(folder, {.threads = 1});
                pass = [model, &ids] { model->newSource()->forward(ids); };
            } else {
                auto model = EmbeddingModel::load(folder);
                pass = [model, &ids] { model->lastHiddenStates(ids); };
            }
            // Running once before the change proves that the model works, so the failure below can
            // be put down to the altered file.
            pass();
            c.change(weights, bytes);
            try {
                pass();
                ADD_FAILURE() << "no error";
            } catch (const ModelFolder::Failure& e) {
                // The encoder must report the folder's failure too. Its own failure type has a
                // separate handler that fails the test, so wrapping the error in it would be
                // noticed.
                EXPECT_NE(e.description().find("model.safetensors changed on disk"), std::string::npos) << e.description();
            } catch (const EmbeddingModel::Failure& e) {
                ADD_FAILURE() << e.description();
            }
            // Restores the contents for the cut and emptied cases. A new load then has to succeed
            // on the same path; an exception here fails the test.
            fixtures::writeFile(weights, bytes);
            if (std::string(kind) == "decoder") GemmaModel::load(folder, {.threads = 1})->newSource()->forward(ids);
            else EmbeddingModel::load(folder)->lastHiddenStates(ids);
        }
    }
}

}  // namespace
}  // namespace ovrane::runtime
