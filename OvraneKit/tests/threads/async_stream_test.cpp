#include "ovrane/kit/system/async_stream.h"

#include "stream_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <vector>

namespace ovrane {
namespace {

using namespace std::chrono_literals;
using testing::ExitSignal;
using testing::ready;
using Stream = sys::AsyncStream<int>;
using Out = Stream::Continuation;

// Long enough to count as "never" here: a pause that is not cut short by the
// stream's end would stall the test until ctest's time-out.
constexpr auto forever = std::chrono::hours(1);

// Counts handler runs and remembers how the stream ended.
struct Terminations {
    std::atomic<int> count{0};
    std::atomic<int> last{-1};
    std::function<void(sys::StreamEnd)> handler() {
        return [this](sys::StreamEnd how) {
            last = static_cast<int>(how);
            ++count;
        };
    }
};

// Reads to the end; what was read before an error stays in `out`.
void drainInto(Stream& s, std::vector<int>& out, std::stop_token cancel = {}) {
    while (auto v = s.next(cancel)) out.push_back(*v);
}

std::vector<int> drain(Stream& s, std::stop_token cancel = {}) {
    std::vector<int> out;
    drainInto(s, out, cancel);
    return out;
}

TEST(AsyncStream, BuffersWithoutLimitAndKeepsOrder) {
    constexpr int n = 100000;
    std::promise<void> allYielded;
    auto yielded = allYielded.get_future();
    Stream s([&, p = std::move(allYielded)](Out out) mutable {
        for (int i = 0; i < n; ++i) out.yield(i);
        p.set_value();  // before anyone has read: yield never waits for the consumer
    });
    ASSERT_TRUE(ready(yielded));
    auto got = drain(s);
    ASSERT_EQ(got.size(), size_t(n));
    for (int i = 0; i < n; ++i) ASSERT_EQ(got[i], i);
}

// Every way a stream ends runs the handler exactly once, with the right reason,
// whatever else happens to the stream afterwards.
TEST(AsyncStream, TerminationHandlerRunsOnceOnEveryEndingPath) {
    enum class Path { producerReturns, finishThenReturn, producerThrows, consumerStops, consumerCancels, consumerDrops };
    struct Row {
        Path path;
        sys::StreamEnd expected;
        std::vector<int> delivered;
    } rows[] = {
        {Path::producerReturns, sys::StreamEnd::finished, {1, 2}},
        {Path::finishThenReturn, sys::StreamEnd::finished, {1, 2}},
        {Path::producerThrows, sys::StreamEnd::failed, {1, 2}},
        {Path::consumerStops, sys::StreamEnd::cancelled, {1, 2}},
        {Path::consumerCancels, sys::StreamEnd::cancelled, {1, 2}},
        {Path::consumerDrops, sys::StreamEnd::cancelled, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.path));
        Terminations t;
        ExitSignal exit;
        auto exited = exit.future();
        std::promise<void> twoYielded;
        auto yielded = twoYielded.get_future();
        const bool consumerEnds = row.expected == sys::StreamEnd::cancelled;
        auto s = std::make_unique<Stream>([&, exit = std::move(exit), p = std::move(twoYielded)](Out out) mutable {
            out.onTermination(t.handler());
            out.yield(1);
            out.yield(2);
            p.set_value();
            if (consumerEnds) out.pause(forever);
            if (row.path == Path::finishThenReturn) {
                out.finish();
                out.finish();
                out.fail(std::make_exception_ptr(std::runtime_error("late")));
            }
            if (row.path == Path::producerThrows) throw std::runtime_error("broken");
        });
        ASSERT_TRUE(ready(yielded));

        std::vector<int> got;
        bool threw = false;
        std::stop_source consumer;
        try {
            switch (row.path) {
                case Path::consumerStops: consumer.request_stop(); break;
                case Path::consumerCancels: s->cancel(); break;
                case Path::consumerDrops: s.reset(); break;
                default: break;
            }
            if (s) drainInto(*s, got, consumer.get_token());
        } catch (const std::runtime_error& e) {
            threw = true;
            EXPECT_STREQ(e.what(), "broken");
        }
        EXPECT_EQ(threw, row.expected == sys::StreamEnd::failed);
        EXPECT_EQ(got, row.delivered);
        if (s) {
            EXPECT_FALSE(s->next()) << "a failure is raised once, then the stream just ends";
            s->cancel();  // ending an ended stream changes nothing
            s.reset();
        }
        ASSERT_TRUE(ready(exited)) << "the producer did not stop";
        EXPECT_EQ(t.count.load(), 1);
        EXPECT_EQ(t.last.load(), static_cast<int>(row.expected));
    }
}

TEST(AsyncStream, HandlerSetAfterTheEndRunsAtOnce) {
    Terminations t;
    ExitSignal exit;
    auto exited = exit.future();
    std::promise<void> dropped;
    auto droppedFuture = dropped.get_future();
    std::atomic<bool> yieldAccepted{true};
    {
        Stream s([&, exit = std::move(exit)](Out out) {
            droppedFuture.wait();
            out.onTermination(t.handler());
            yieldAccepted = out.yield(1);
        });
    }
    dropped.set_value();
    ASSERT_TRUE(ready(exited));
    EXPECT_EQ(t.count.load(), 1);
    EXPECT_EQ(t.last.load(), static_cast<int>(sys::StreamEnd::cancelled));
    EXPECT_FALSE(yieldAccepted.load());
}

// The consumer cancels with events waiting: it still gets them, then a plain
// end; the producer, asleep in a pause, wakes at once and yields nothing more.
TEST(AsyncStream, CancelledConsumerGetsBufferedEventsThenAQuietEnd) {
    Terminations t;
    ExitSignal exit;
    auto exited = exit.future();
    std::promise<void> threeYielded;
    auto yielded = threeYielded.get_future();
    std::atomic<int> pauseResult{-1};
    std::atomic<int> lateYield{-1};
    Stream s([&, exit = std::move(exit), p = std::move(threeYielded)](Out out) mutable {
        out.onTermination(t.handler());
        for (int i = 1; i <= 3; ++i) out.yield(i);
        p.set_value();
        pauseResult = out.pause(forever);
        lateYield = out.yield(4);
    });
    ASSERT_TRUE(ready(yielded));
    std::stop_source consumer;
    consumer.request_stop();
    EXPECT_EQ(drain(s, consumer.get_token()), (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(s.next());
    ASSERT_TRUE(ready(exited));
    EXPECT_EQ(pauseResult.load(), 0);
    EXPECT_EQ(lateYield.load(), 0);
    EXPECT_EQ(t.count.load(), 1);
    EXPECT_EQ(t.last.load(), static_cast<int>(sys::StreamEnd::cancelled));
}

TEST(AsyncStream, StopWhileTheConsumerWaitsEndsItsWait) {
    Terminations t;
    ExitSignal exit;
    auto exited = exit.future();
    Stream s([&, exit = std::move(exit)](Out out) {
        out.onTermination(t.handler());
        out.pause(forever);
    });
    std::stop_source consumer;
    auto waiting = std::async(std::launch::async, [&] { return s.next(consumer.get_token()); });
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);  // nothing to read yet
    consumer.request_stop();
    ASSERT_TRUE(ready(waiting));
    EXPECT_FALSE(waiting.get());
    ASSERT_TRUE(ready(exited));
    EXPECT_EQ(t.count.load(), 1);
}

// Dropping the stream never waits for the producer, even one that does not
// watch for the stop; the handler has run by the time the drop returns.
TEST(AsyncStream, DroppingNeverJoinsTheProducer) {
    Terminations t;
    ExitSignal exit;
    auto exited = exit.future();
    std::promise<void> release;
    auto released = release.get_future();
    std::atomic<bool> lateYield{true};
    std::promise<void> handlerSet;
    auto set = handlerSet.get_future();
    auto s = std::make_unique<Stream>([&, exit = std::move(exit)](Out out) {
        out.onTermination(t.handler());
        handlerSet.set_value();
        released.wait();
        lateYield = out.yield(7);
    });
    ASSERT_TRUE(ready(set));
    s.reset();
    EXPECT_EQ(t.count.load(), 1);
    release.set_value();
    ASSERT_TRUE(ready(exited));
    EXPECT_FALSE(lateYield.load());
    EXPECT_EQ(t.count.load(), 1);
}

// A program about to exit ends the producers: endProducer() returns once the
// producer's function is gone, and gives up after its limit on a producer
// blocked in something that ignores the stop.
TEST(AsyncStream, EndProducerWaitsUntilTheProducerLetsGo) {
    ExitSignal exit;
    auto exited = exit.future();
    std::promise<void> yielded;
    auto first = yielded.get_future();
    Stream pausing([&, exit = std::move(exit)](Out out) {
        out.yield(1);
        yielded.set_value();
        out.pause(forever);
    });
    ASSERT_TRUE(ready(first));
    EXPECT_TRUE(pausing.endProducer(testing::patience));
    EXPECT_EQ(exited.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(pausing.next(), 1);  // what was buffered is still handed out
    EXPECT_EQ(pausing.next(), std::nullopt);

    std::promise<void> release;
    auto released = release.get_future();
    Stream stuck([&](Out) { released.wait(); });
    EXPECT_FALSE(stuck.endProducer(std::chrono::milliseconds(20)));
    release.set_value();
    EXPECT_TRUE(stuck.endProducer(testing::patience));
}

TEST(AsyncStream, ValuesAfterTheEndAreDropped) {
    Stream s([](Out out) {
        EXPECT_TRUE(out.yield(1));
        out.finish();
        EXPECT_FALSE(out.yield(2));
        EXPECT_TRUE(out.stopped());
        EXPECT_FALSE(out.pause(forever));  // returns at once: the stream has ended
    });
    EXPECT_EQ(drain(s), std::vector<int>{1});
}

TEST(AsyncStream, MoveOnlyValuesAndMovedStreams) {
    sys::AsyncStream<std::unique_ptr<int>> s([](sys::AsyncStream<std::unique_ptr<int>>::Continuation out) {
        out.yield(std::make_unique<int>(5));
    });
    auto moved = std::move(s);
    EXPECT_FALSE(s.next());  // NOLINT: a moved-from stream reads as ended
    auto v = moved.next();
    ASSERT_TRUE(v);
    EXPECT_EQ(**v, 5);
    EXPECT_FALSE(moved.next());
}

// Many streams ended from every side at once; run under ThreadSanitizer by ./test.
TEST(AsyncStream, ConcurrentEndsStayConsistent) {
    constexpr int streams = 64;
    std::vector<Terminations> t(streams);
    std::vector<std::future<void>> exits;
    std::vector<std::future<void>> consumers;
    for (int i = 0; i < streams; ++i) {
        ExitSignal exit;
        exits.push_back(exit.future());
        consumers.push_back(std::async(std::launch::async, [&, i, exit = std::move(exit)]() mutable {
            Stream s([&, i, exit = std::move(exit)](Out out) {
                out.onTermination(t[i].handler());
                for (int k = 0; k < 1000; ++k) {
                    if (!out.yield(k)) return;
                    if (k % 100 == i % 100) out.pause(std::chrono::microseconds(50));
                }
                if (i % 4 == 3) throw std::runtime_error("x");
            });
            std::stop_source stop;
            int expected = 0;
            try {
                while (auto v = s.next(stop.get_token())) {
                    EXPECT_EQ(*v, expected++);
                    if (i % 4 == 0 && expected == 10 * i) stop.request_stop();
                    if (i % 4 == 1 && expected == 10 * i) break;  // the stream is dropped
                    if (i % 4 == 2 && expected == 5 * i) s.cancel();
                }
            } catch (const std::runtime_error&) {
            }
        }));
    }
    for (auto& c : consumers) ASSERT_TRUE(ready(c));
    for (auto& e : exits) ASSERT_TRUE(ready(e));
    for (auto& x : t) EXPECT_EQ(x.count.load(), 1);
}

}  // namespace
}  // namespace ovrane
