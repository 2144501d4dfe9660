/*
 * Builds an encoder folder in two steps: encoderTensors lists names and shapes from an
 * EncoderShape, and writeEncoderFolder turns that list into a weights file and writes the config
 * and tokenizer that go with it. The vocabulary size is worked out once, from the number of
 * tokenizer pieces, and is used for both the embedding table and the config, so the two agree.
 */
#include "encoder_folders.h"

#include <nlohmann/json.hpp>

namespace ovrane::runtime::fixtures {

namespace fs = std::filesystem;

// The fields not set here keep the defaults of EncoderShape; a head is 1024 / 16 = 64 wide.
EncoderShape bgeM3Shape(int64_t layers) {
    EncoderShape s;
    s.hidden = 1024;
    s.layers = layers;
    s.heads = 16;
    s.intermediate = 4096;
    s.maxPositions = 8194;
    return s;
}

// Gives 5 embedding tensors, 16 for each layer and 2 for the pooler, so 39 for the default two
// layers. Names carry no prefix; writeEncoderFolder adds one when asked.
std::vector<TensorSpec> encoderTensors(const EncoderShape& s, int64_t vocab, const std::string& dtype) {
    std::vector<TensorSpec> t;
    auto add = [&](const std::string& name, std::vector<int64_t> shape) { t.push_back({name, dtype, std::move(shape), {}}); };
    add("embeddings.word_embeddings.weight", {vocab, s.hidden});
    add("embeddings.position_embeddings.weight", {s.maxPositions, s.hidden});
    add("embeddings.token_type_embeddings.weight", {s.typeVocab, s.hidden});
    add("embeddings.LayerNorm.weight", {s.hidden});
    add("embeddings.LayerNorm.bias", {s.hidden});
    for (int64_t l = 0; l < s.layers; ++l) {
        const std::string p = "encoder.layer." + std::to_string(l) + ".";
        for (const char* m : {"query", "key", "value"}) {
            add(p + "attention.self." + m + ".weight", {s.hidden, s.hidden});
            add(p + "attention.self." + m + ".bias", {s.hidden});
        }
        add(p + "attention.output.dense.weight", {s.hidden, s.hidden});
        add(p + "attention.output.dense.bias", {s.hidden});
        add(p + "attention.output.LayerNorm.weight", {s.hidden});
        add(p + "attention.output.LayerNorm.bias", {s.hidden});
        // Matrices are stored as outputs x inputs, so the widening matrix here and the narrowing
        // one below have swapped shapes: {64, 32} and {32, 64} with the default widths.
        add(p + "intermediate.dense.weight", {s.intermediate, s.hidden});
        add(p + "intermediate.dense.bias", {s.intermediate});
        add(p + "output.dense.weight", {s.hidden, s.intermediate});
        add(p + "output.dense.bias", {s.hidden});
        add(p + "output.LayerNorm.weight", {s.hidden});
        add(p + "output.LayerNorm.bias", {s.hidden});
    }
    // A pooler as bge-m3's checkpoint carries it; the encoder ignores it.
    add("pooler.dense.weight", {s.hidden, s.hidden});
    add("pooler.dense.bias", {s.hidden});
    return t;
}

int64_t writeEncoderFolder(const fs::path& folder, const EncoderOptions& o) {
    fs::create_directories(folder);
    // With the default 300 pieces this is 301. The tokenizer is asked for the pieces alone,
    // without the mask token.
    const int64_t vocab = int64_t(o.tokenizerPieces) + 1;  // the pieces and <mask>
    const EncoderShape& s = o.shape;
    // The ordered JSON type keeps the keys in the order written here. The start and end ids are
    // fixed, while the padding id comes from the shape. Any dtype other than "F32" and "BF16" is
    // described as float16.
    nlohmann::ordered_json config = {{"architectures", {"XLMRobertaModel"}},
                                     {"attention_probs_dropout_prob", 0.1},
                                     {"bos_token_id", 0},
                                     {"eos_token_id", 2},
                                     {"hidden_act", "gelu"},
                                     {"hidden_size", s.hidden},
                                     {"intermediate_size", s.intermediate},
                                     {"layer_norm_eps", s.layerNormEps},
                                     {"max_position_embeddings", s.maxPositions},
                                     {"model_type", "xlm-roberta"},
                                     {"num_attention_heads", s.heads},
                                     {"num_hidden_layers", s.layers},
                                     {"pad_token_id", s.padTokenId},
                                     {"position_embedding_type", "absolute"},
                                     {"torch_dtype", o.dtype == "F32" ? "float32" : o.dtype == "BF16" ? "bfloat16" : "float16"},
                                     {"type_vocab_size", s.typeVocab},
                                     {"vocab_size", vocab}};
    writeFile(folder / "config.json", config.dump(2));
    auto tensors = encoderTensors(s, vocab, o.dtype);
    // Changes the tensor names only; the config stays the same with or without the prefix.
    if (o.robertaPrefix)
        for (auto& t : tensors) t.name = "roberta." + t.name;
    writeFile(folder / "model.safetensors", safetensorsBytes(tensors, o.seed));
    // The tokenizer's text has a fixed seed, so `o.seed` affects the weights alone.
    writeFile(folder / "tokenizer.json", tokenizerJSON(TokenizerKind::unigram, mixedText(40000, 3), o.tokenizerPieces));
    writeFile(folder / "tokenizer_config.json",
              nlohmann::ordered_json{{"bos_token", "<s>"}, {"eos_token", "</s>"}, {"pad_token", "<pad>"}}.dump(2));
    return vocab;
}

}  // namespace ovrane::runtime::fixtures
