// One loaded encoder shared by several threads: the calls take turns on the
// matrix products and each gets the states a lone call gets.
#include "ovrane/runtime/embedding_model.h"
#include "encoder_folders.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <thread>

namespace ovrane::runtime {
namespace {

TEST(EmbeddingModelThreadsTest, ConcurrentCallsGiveTheLoneCallsStates) {
    testing::TempDir dir;
    fixtures::EncoderOptions o;
    fixtures::writeEncoderFolder(dir.path(), o);
    auto model = EmbeddingModel::load(dir.path());
    setMatrixThreads(2);
    std::vector<std::vector<int32_t>> inputs;
    std::vector<std::vector<float>> alone;
    for (int t = 0; t < 4; ++t) {
        inputs.push_back(model->tokenizer().encode("질문 " + std::to_string(t) + ": helm upgrade --install 옵션"));
        alone.push_back(model->lastHiddenStates(inputs.back()));
    }
    std::vector<std::vector<float>> together(inputs.size());
    {
        std::vector<std::jthread> threads;
        for (size_t t = 0; t < inputs.size(); ++t)
            threads.emplace_back([&, t] {
                for (int round = 0; round < 5; ++round) together[t] = model->lastHiddenStates(inputs[t]);
            });
        // Changing the thread count meanwhile takes effect between calls.
        threads.emplace_back([] { setMatrixThreads(2); });
    }
    setMatrixThreads(0);
    for (size_t t = 0; t < inputs.size(); ++t) EXPECT_EQ(together[t], alone[t]) << t;
}

}  // namespace
}  // namespace ovrane::runtime
