#include "ovrane/runtime/chat_session.h"
#include "ovrane/runtime/gemma_model.h"
#include "ovrane/runtime/gemma_sources.h"

#include "gemma_folders.h"
#include "gemma/gemma_internal.h"
#include "test_support.h"
#include "kernels/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace ovrane::runtime {
namespace {

TEST(ThreadPoolTest, RunsEveryTaskOnceAndRethrows) {
    for (int threads : {1, 2, 4}) {
        ThreadPool pool(threads);
        EXPECT_EQ(pool.size(), threads);
        for (size_t count : {0, 1, 2, 3, 17, 100}) {
            std::vector<std::atomic<int>> seen(count);
            pool.run(count, [&](size_t i) { seen[i].fetch_add(1); });
            for (size_t i = 0; i < count; ++i) EXPECT_EQ(seen[i].load(), 1) << threads << " " << count << " " << i;
        }
        std::atomic<int> ran{0};
        EXPECT_THROW(pool.run(8,
                              [&](size_t i) {
                                  ran.fetch_add(1);
                                  if (i == 5) throw std::runtime_error("task failed");
                              }),
                     std::runtime_error);
        EXPECT_EQ(ran.load(), 8);  // the other tasks still ran
        std::atomic<int> after{0};
        pool.run(10, [&](size_t) { after.fetch_add(1); });
        EXPECT_EQ(after.load(), 10);
    }
}

// Callers on several threads take turns; each gets all of its own tasks.
TEST(ThreadPoolTest, ConcurrentCallersTakeTurns) {
    ThreadPool pool(3);
    std::vector<std::thread> callers;
    std::atomic<int> wrong{0};
    for (int c = 0; c < 3; ++c)
        callers.emplace_back([&, c] {
            for (int round = 0; round < 50; ++round) {
                std::vector<int> out(37, 0);
                pool.run(out.size(), [&](size_t i) { out[i] = c * 1000 + int(i); });
                for (size_t i = 0; i < out.size(); ++i)
                    if (out[i] != c * 1000 + int(i)) wrong.fetch_add(1);
            }
        });
    for (auto& t : callers) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Runs that follow each other closely (workers still polling) and runs
// after a pause (workers asleep) each run every task once; tasks that leave
// a run early never see a task of the next one.
TEST(ThreadPoolTest, RunsAfterPollingAndAfterSleepingEachRunEveryTask) {
    ThreadPool pool(4);
    std::vector<int> out(64);
    for (int round = 0; round < 3000; ++round) {
        const size_t count = 1 + size_t(round % 63);
        pool.run(count, [&](size_t i) { out[i] = round; });
        for (size_t i = 0; i < count; ++i) ASSERT_EQ(out[i], round) << i;
        if (round % 1000 == 999) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GT(pool.sleeps(), 0u);  // the pauses outlasted the polling
    // More tasks than one run counts are run in rounds.
    std::vector<std::atomic<uint8_t>> many(ThreadPool::maxCount + 5);
    pool.run(many.size(), [&](size_t i) { many[i].fetch_add(1); });
    for (auto& m : many) ASSERT_EQ(m.load(), 1);
}

class GemmaThreadsTest : public ::testing::TestWithParam<bool> {
protected:
    // Tiny models' passes would stay on the calling thread; these hand every
    // product and attention pass to the workers.
    std::shared_ptr<const GemmaModel> load(int threads) const {
        return loadGemmaWith(dir_.path(), {.threads = threads}, kernels::bestKernels(), 0);
    }
    void SetUp() override {
        fixtures::GemmaFolderOptions o;
        o.shape = GetParam() ? fixtures::tinyStandard() : fixtures::tinyLight();
        fixtures::writeGemmaFolder(dir_.path(), o);
    }
    testing::TempDir dir_;
};

// Work is split by rows and heads, never inside one sum, so any number of
// workers gives the same bits.
TEST_P(GemmaThreadsTest, OneAndThreeWorkersGiveTheSameTokens) {
    auto one = load(1);
    auto three = load(3);
    EXPECT_EQ(three->threads(), 3);
    auto a = one->newSource(), b = three->newSource();
    std::vector<int32_t> prompt = {2, 40, 41, 7, 99, 7, 120, 3, 55};
    auto la = a->forward(prompt), lb = b->forward(prompt);
    for (int step = 0; step < 8; ++step) {
        ASSERT_EQ(la, lb) << "step " << step;
        int32_t next = int32_t(std::max_element(la.begin(), la.end()) - la.begin());
        la = a->forward(std::span(&next, 1));
        lb = b->forward(std::span(&next, 1));
    }
}

// Greedy replies through a chat session are the same on every run, with any
// number of workers, and with two conversations decoding at once.
TEST_P(GemmaThreadsTest, GreedyRepliesAreDeterministic) {
    auto reply = [&](int threads) {
        auto model = LanguageModel::load(dir_.path(), gemmaSourceFactory(load(threads)));
        ChatSession::Options options;
        options.settings.maxTokens = 12;
        ChatSession session(model, options);
        return session.respond("terraform plan 을 실행하세요.");
    };
    std::string first = reply(1);
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(reply(1), first);
    EXPECT_EQ(reply(3), first);

    auto model = LanguageModel::load(dir_.path(), gemmaSourceFactory(load(3)));
    std::string left, right;
    std::thread other([&] {
        ChatSession::Options options;
        options.settings.maxTokens = 12;
        right = ChatSession(model, options).respond("terraform plan 을 실행하세요.");
    });
    ChatSession::Options options;
    options.settings.maxTokens = 12;
    left = ChatSession(model, options).respond("terraform plan 을 실행하세요.");
    other.join();
    EXPECT_EQ(left, first);
    EXPECT_EQ(right, first);
}

INSTANTIATE_TEST_SUITE_P(Variants, GemmaThreadsTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "standard" : "light"; });

}  // namespace
}  // namespace ovrane::runtime
