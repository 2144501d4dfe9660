// The encoder compared with the same architecture written in NumPy (Debian's
// python3-numpy, from scripts/setup): a separate reading of the safetensors
// file (NumPy's own float16, bfloat16 widened by shifting its bits), whole-array
// float64 arithmetic, and the position rule as a cumulative sum.
#include "ovrane/runtime/embedding_model.h"
#include "encoder_folders.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>

namespace ovrane::runtime {
namespace {

// Recomputes the encoder's hidden states in a Python script and compares them with EmbeddingModel,
// value by value. The test writes a model folder, loads it in C++, and sends the folder's path
// with lists of token ids to the script as JSON; both sides thus read the same weights. The script
// uses the pad mask for positions only, not in attention, and returns a row for pad tokens too, so
// these are compared as well.
const char* const numpyEncoder = R"PY(
import json, math, struct, sys
import numpy as np

request = json.load(sys.stdin)
folder = request["folder"]
config = json.load(open(folder + "/config.json"))
raw = open(folder + "/model.safetensors", "rb").read()
size = struct.unpack("<Q", raw[:8])[0]
header = json.loads(raw[8:8 + size])
prefix = "" if "embeddings.word_embeddings.weight" in header else "roberta."

def tensor(name):
    entry = header[prefix + name]
    begin, end = entry["data_offsets"]
    data = raw[8 + size + begin:8 + size + end]
    if entry["dtype"] == "F16":
        values = np.frombuffer(data, "<f2").astype(np.float64)
    elif entry["dtype"] == "BF16":
        values = (np.frombuffer(data, "<u2").astype(np.uint32) << 16).view(np.float32).astype(np.float64)
    else:
        values = np.frombuffer(data, "<f4").astype(np.float64)
    return values.reshape(entry["shape"])

eps = config["layer_norm_eps"]
def norm(x, name):
    mean = x.mean(-1, keepdims=True)
    var = ((x - mean) ** 2).mean(-1, keepdims=True)
    return (x - mean) / np.sqrt(var + eps) * tensor(name + ".weight") + tensor(name + ".bias")

def linear(x, name):
    return x @ tensor(name + ".weight").T + tensor(name + ".bias")

erf = np.vectorize(math.erf)
heads = config["num_attention_heads"]
pad = config["pad_token_id"]

def encode(ids):
    ids = np.array(ids, dtype=np.int64)
    mask = (ids != pad).astype(np.int64)
    positions = np.cumsum(mask) * mask + pad
    x = (tensor("embeddings.word_embeddings.weight")[ids] + tensor("embeddings.position_embeddings.weight")[positions]
         + tensor("embeddings.token_type_embeddings.weight")[0])
    x = norm(x, "embeddings.LayerNorm")
    n, hidden = x.shape
    d = hidden // heads
    for layer in range(config["num_hidden_layers"]):
        p = "encoder.layer.%d." % layer
        split = lambda t: t.reshape(n, heads, d).transpose(1, 0, 2)
        q, k, v = (split(linear(x, p + "attention.self." + m)) for m in ("query", "key", "value"))
        scores = q @ k.transpose(0, 2, 1) / math.sqrt(d)
        scores = np.exp(scores - scores.max(-1, keepdims=True))
        scores /= scores.sum(-1, keepdims=True)
        context = (scores @ v).transpose(1, 0, 2).reshape(n, hidden)
        attended = norm(linear(context, p + "attention.output.dense") + x, p + "attention.output.LayerNorm")
        wide = linear(attended, p + "intermediate.dense")
        wide = 0.5 * wide * (1.0 + erf(wide / math.sqrt(2.0)))
        x = norm(linear(wide, p + "output.dense") + attended, p + "output.LayerNorm")
    return x.tolist()

json.dump([encode(ids) for ids in request["inputs"]], sys.stdout)
)PY";

TEST(EncoderNumpyTest, HiddenStatesAgreeWithNumpy) {
    struct Case {
        const char* dtype;
        bool prefix;
    } cases[] = {{"F16", false}, {"BF16", true}, {"F32", false}};
    // Runs the three weight formats, each with its own folder and model. BF16 also sets
    // robertaPrefix; the script accepts tensor names with or without "roberta." by looking in the
    // file's header.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dtype);
        // Has to stay in scope until the script has finished, since the script opens the config
        // and weights by path.
        testing::TempDir dir;
        fixtures::EncoderOptions o;
        o.dtype = c.dtype;
        o.robertaPrefix = c.prefix;
        // The script splits the hidden size into heads by whole division and reshapes, so the
        // hidden size must be a multiple of 2.
        o.shape.heads = 2;
        int64_t vocab = fixtures::writeEncoderFolder(dir.path(), o);
        auto model = EmbeddingModel::load(dir.path());
        std::mt19937 rng(8);
        // Both bounds are inclusive, so vocab - 1 is the largest id; vocab itself would index past
        // the embedding table.
        std::uniform_int_distribution<int32_t> pick(0, int32_t(vocab - 1));
        std::vector<int32_t> longIds(384);
        for (auto& id : longIds) id = pick(rng);
        longIds[7] = 1;
        // The second input puts id 1 between other ids. With a pad id of 1 its mask is 1,0,1,0,1,
        // the masked running sum 1,0,2,0,3, and the positions 2,1,3,1,4.
        const std::vector<std::vector<int32_t>> inputs = {model->tokenizer().encode("docker compose up 이 멈춰요"),
                                                          {0, 1, 9, 1, 2}, longIds};
        nlohmann::json request = {{"folder", dir.path().string()}, {"inputs", inputs}};
        auto answers = nlohmann::json::parse(testing::python(numpyEncoder, request.dump()));
        ASSERT_EQ(answers.size(), inputs.size());
        for (size_t i = 0; i < inputs.size(); ++i) {
            const auto& ids = inputs[i];
            const auto& want = answers[i];
            SCOPED_TRACE(ids.size());
            // The states come as one flat array, row after row, so value k of token r is at r *
            // hiddenSize + k; the script's answer is nested by token.
            auto got = model->lastHiddenStates(ids);
            ASSERT_EQ(want.size(), ids.size());
            // Keeps the largest single difference rather than an average, so one wrong value among
            // many good ones still fails the test.
            double worst = 0;
            for (size_t r = 0; r < ids.size(); ++r)
                for (size_t k = 0; k < model->hiddenSize(); ++k)
                    worst = std::max(worst, std::abs(double(got[r * model->hiddenSize() + k]) - want[r][k].get<double>()));
            // The same bound as against the test's own double-precision reference.
            EXPECT_LT(worst, 2e-5);
        }
    }
}

}  // namespace
}  // namespace ovrane::runtime
