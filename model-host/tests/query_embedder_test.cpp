/*
 * Tests the query embedder first with a fake encoder and a counting loader, then with the
 * runtime's encoder on a tiny model folder. The fake makes the ids and the first row predictable,
 * so cutting, scaling and the error cases can be checked by exact values. The loader's counts show
 * when the cache was used and when a folder was read again. The runtime test computes its expected
 * vector from a second, separately loaded model.
 */
#include "ovrane/model/query_embedder.h"
#include "encoder_folders.h"
#include "ovrane/runtime/work_buffers.h"
#include "ovrane/runtime/embedding_model.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numeric>

namespace ovrane::model {
namespace {

namespace fs = std::filesystem;

// An encoder whose first hidden row is `first`, that records the ids it read.
struct FakeEncoder : QueryEmbedder::Encoder {
    size_t ids = 0;  // how many ids encode() gives
    std::vector<float> first = {3, 0, 4, 0};
    // Mutable because lastHiddenStates() is const but has to record what it was given.
    mutable std::vector<int32_t> read;

    std::vector<int32_t> encode(const std::string&) const override {
        std::vector<int32_t> out(ids);
        // Ids run from 1, so each id equals its position and the last one equals the count, which
        // makes a cut easy to check.
        std::iota(out.begin(), out.end(), 1);
        return out;
    }
    size_t hiddenSize() const override { return first.size(); }
    std::vector<float> lastHiddenStates(std::span<const int32_t> in) const override {
        read.assign(in.begin(), in.end());
        if (in.empty()) return {};
        std::vector<float> out(first);
        // Rows after the first are filled with 9, so a vector taken from a wrong row or from all
        // rows would fail. With 4 ids and a row of 4 the result has 16 floats, starting with 3, 0,
        // 4, 0.
        out.resize(in.size() * first.size(), 9.0f);
        return out;
    }
};

// The loader captures this object by pointer, so a Loads has to be declared before the embedder
// that uses it and must not be moved.
struct Loads {
    std::map<fs::path, int> count;
    std::shared_ptr<FakeEncoder> encoder = std::make_shared<FakeEncoder>();
    bool fail = false;
    QueryEmbedder::Loader loader() {
        return [this](const fs::path& folder) -> std::shared_ptr<const QueryEmbedder::Encoder> {
            // Counted before the failure check, so failed attempts are included.
            ++count[folder];
            if (fail) throw text::Error("cannot read " + folder.string());
            return encoder;
        };
    }
};

TEST(QueryEmbedder, CutsLongQueriesToTheirFirstIdsAndTheLast) {
    // 383, 384 and 385 surround the limit. Up to 384 the ids stay as they are; 385 is the first
    // size to lose one, id 384, because the last slot goes to id 385.
    for (size_t n : {0, 1, 383, 384, 385, 500}) {
        std::vector<int32_t> ids(n);
        std::iota(ids.begin(), ids.end(), 1);
        std::vector<int32_t> cut = QueryEmbedder::cut(ids);
        if (n <= 384) {
            EXPECT_EQ(cut, ids) << n;
            continue;
        }
        ASSERT_EQ(cut.size(), 384u) << n;
        EXPECT_TRUE(std::equal(cut.begin(), cut.begin() + 383, ids.begin())) << n;
        EXPECT_EQ(cut.back(), int32_t(n)) << n;
    }
}

TEST(QueryEmbedder, VectorIsTheFirstRowAtUnitLength) {
    Loads loads;
    loads.encoder->ids = 500;
    QueryEmbedder embedder(loads.loader());
    std::vector<float> v = embedder.vector("질문", "/e/a");
    // The length of 3, 0, 4, 0 is the root of 25, so the row is divided by 5.
    EXPECT_EQ(v, (std::vector<float>{0.6f, 0, 0.8f, 0}));
    EXPECT_EQ(loads.encoder->read.size(), 384u);
    EXPECT_EQ(loads.encoder->read.back(), 500);

    // The cached encoder is this same object, so the new row of five values takes effect without
    // another load.
    loads.encoder->first = {1e-3f, -2e-3f, 5e-4f, 7e-3f, 1e-4f};
    v = embedder.vector("q", "/e/a");
    double length = 0;
    for (float x : v) length += double(x) * x;
    EXPECT_NEAR(std::sqrt(length), 1.0, 1e-6);
}

TEST(QueryEmbedder, NoUsableHiddenStateIsAnEmbedError) {
    Loads loads;
    QueryEmbedder embedder(loads.loader());
    loads.encoder->ids = 0;  // no rows at all
    EXPECT_THROW(embedder.vector("q", "/e/a"), QueryEmbedder::EmbedError);
    loads.encoder->ids = 3;
    loads.encoder->first = {0, 0, 0, 0};  // a vector without direction
    EXPECT_THROW(embedder.vector("q", "/e/a"), QueryEmbedder::EmbedError);
    // The length becomes NaN, for which every comparison is false, so the check has to be written
    // as not greater than zero.
    loads.encoder->first = {NAN, 1, 0, 0};
    EXPECT_THROW(embedder.vector("q", "/e/a"), QueryEmbedder::EmbedError);
    EXPECT_EQ(QueryEmbedder::EmbedError().description(), "질문을 검색용 벡터로 바꾸지 못했어요.");
}

TEST(QueryEmbedder, LoadsOncePerFolderAndAgainAfterUnload) {
    Loads loads;
    loads.encoder->ids = 4;
    QueryEmbedder embedder(loads.loader());
    EXPECT_FALSE(embedder.isLoaded());
    embedder.vector("a", "/e/a");
    embedder.vector("b", "/e/a");
    EXPECT_EQ(loads.count["/e/a"], 1);
    EXPECT_TRUE(embedder.isLoaded());
    embedder.vector("c", "/e/b");
    EXPECT_EQ(loads.count["/e/b"], 1);
    embedder.vector("d", "/e/a");
    // Only one encoder is kept: loading /e/b dropped /e/a, which has to be read a second time.
    EXPECT_EQ(loads.count["/e/a"], 2);

    // Unloading empties the runtime's buffer cache too.
    runtime::workBuffers::setLimit(1 << 20);
    runtime::workBuffers::keep(std::vector<float>(16));
    // The buffers are cleared only if an encoder was held, which the call for "d" has made sure
    // of.
    embedder.unload();
    EXPECT_FALSE(embedder.isLoaded());
    EXPECT_EQ(runtime::workBuffers::cachedBytes(), 0u);
    embedder.vector("e", "/e/a");
    EXPECT_EQ(loads.count["/e/a"], 3);

    // A failed load leaves it empty; the next call tries again.
    loads.fail = true;
    EXPECT_THROW(embedder.vector("f", "/e/c"), text::Error);
    // The encoder for /e/a was already let go before the failing load began, so a failure does not
    // fall back to it.
    EXPECT_FALSE(embedder.isLoaded());
    loads.fail = false;
    embedder.vector("g", "/e/c");
    EXPECT_EQ(loads.count["/e/c"], 2);
    EXPECT_TRUE(embedder.isLoaded());
}

}  // namespace
}  // namespace ovrane::model

namespace ovrane::model {
namespace {

// The project's encoder on a tiny XLM-RoBERTa folder: the vector is the first
// row for the cut ids, at unit length, and the folder qualifies as an embedder.
TEST(QueryEmbedderRuntime, EmbedsWithTheRuntimesEncoder) {
    ovrane::testing::TempDir dir;
    const fs::path folder = dir.path() / "bge";
    runtime::fixtures::writeEncoderFolder(folder, {});
    EXPECT_TRUE(QueryEmbedder::isEmbedderFolder(folder.string()));
    QueryEmbedder embedder(QueryEmbedder::defaultLoader());
    auto model = runtime::EmbeddingModel::load(folder);

    const std::string longText = runtime::fixtures::mixedText(6000, 5);
    const std::vector<int32_t> ids = model->tokenizer().encode(longText);
    // Without more ids than the limit, the long text would not exercise the cut.
    ASSERT_GT(ids.size(), QueryEmbedder::maxTokens);
    for (const std::string& text : {std::string("EKS 노드 그룹을 만드는 방법"), longText}) {
        const std::vector<float> v = embedder.vector(text, folder);
        ASSERT_EQ(v.size(), model->hiddenSize());
        const std::vector<float> states = model->lastHiddenStates(QueryEmbedder::cut(model->tokenizer().encode(text)));
        double length = 0, squares = 0;
        for (size_t i = 0; i < v.size(); ++i) {
            length += double(v[i]) * v[i];
            // The index stays below the hidden size, so only the first row of states is read,
            // which is the row the embedder uses.
            squares += double(states[i]) * states[i];
        }
        EXPECT_NEAR(length, 1.0, 1e-5);
        for (size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(v[i], states[i] / std::sqrt(squares), 1e-5) << i;
    }
    // A folder the encoder cannot read: the runtime's error, nothing kept.
    EXPECT_THROW(embedder.vector("q", dir.path() / "missing"), runtime::EmbeddingModel::Failure);
    // The working encoder from the loop was dropped when another folder was asked for, and the
    // failed load put nothing in its place.
    EXPECT_FALSE(embedder.isLoaded());
}

}  // namespace
}  // namespace ovrane::model
