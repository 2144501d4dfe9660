// The llama-server client's streaming against curl on the same loopback
// endpoint of the stand-in server (engine/tests/support/llama_stub.py): the
// time to the first piece, and a whole reply of many SSE events. Ours runs in
// this process (HTTPStream chunks cut into data lines); curl -N runs as a
// program, and reports its own time to the first byte and to the end with -w,
// so its process start is not counted against it.
#include "ovrane/engine/llama/http_stream.h"

#include "../OvraneKit/tests/support/http_test_server.h"
#include "bench_support.h"
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <memory>

namespace ovrane {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int events = 5000;

std::unique_ptr<testing::HttpTestServer> server;
std::string eventsBody;

void queueReply() {
    server->setMode(nlohmann::json{{"path", "/v1/chat/completions"}, {"replies", {{{"chunks", {eventsBody}}}}}}.dump());
}

// Seconds to the first payload and to the end of the body.
std::pair<double, double> ours() {
    engine::HTTPStream::Request request;
    request.url = server->url("/v1/chat/completions");
    request.json = "{}";
    const auto start = Clock::now();
    double first = 0;
    size_t payloads = 0;
    std::string buffer;
    auto chunks = engine::HTTPStream::chunks(request);
    while (auto chunk = chunks.next()) {
        const auto got = engine::HTTPStream::dataLines(buffer, *chunk);
        if (payloads == 0 && !got.empty()) first = std::chrono::duration<double>(Clock::now() - start).count();
        payloads += got.size();
    }
    if (payloads != events) std::fprintf(stderr, "ours: %zu payloads\n", payloads);
    return {first, std::chrono::duration<double>(Clock::now() - start).count()};
}

// The same body collected whole on this thread (no stream thread).
std::pair<double, double> oursWhole() {
    engine::HTTPStream::Request request;
    request.url = server->url("/v1/chat/completions");
    request.json = "{}";
    const auto start = Clock::now();
    std::string buffer;
    const size_t payloads = engine::HTTPStream::dataLines(buffer, engine::HTTPStream::body(request)).size();
    if (payloads != events) std::fprintf(stderr, "whole: %zu payloads\n", payloads);
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    return {total, total};
}

std::pair<double, double> curl() {
    const auto r = bench::shell("curl -sN -o /dev/null --noproxy '*' -X POST -H 'Content-Type: application/json' "
                                "--data '{}' -w '%{time_starttransfer} %{time_total}' '" +
                                server->url("/v1/chat/completions") + "'");
    double first = 0, total = 0;
    if (!r.ok || std::sscanf(r.out.c_str(), "%lf %lf", &first, &total) != 2) return {0, 0};
    return {first, total};
}

template <bool First, std::pair<double, double> (*Run)()>
void measure(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        queueReply();
        state.ResumeTiming();
        const auto [first, total] = Run();
        if (total <= 0) {
            state.SkipWithError("the request failed");
            return;
        }
        state.SetIterationTime(First ? first : total);
    }
}

}  // namespace
}  // namespace ovrane

int main(int argc, char** argv) {
    using namespace ovrane;
    for (int i = 0; i < events; ++i)
        eventsBody += "data: " + nlohmann::json{{"choices", {{{"delta", {{"content", "조각 " + std::to_string(i)}}}}}}}.dump() + "\n\n";
    server = std::make_unique<testing::HttpTestServer>(
        "--scripted", std::string(OVRANE_SOURCE_DIR) + "/engine/tests/support/llama_stub.py");
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("first piece HTTPStream", measure<true, ours>)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("first piece curl -N", measure<true, curl>)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("5000 events HTTPStream", measure<false, ours>)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("5000 events HTTPStream::body", measure<false, oursWhole>)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("5000 events curl -N", measure<false, curl>)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.ratio("first piece HTTPStream", "first piece curl -N");
    reporter.ratio("5000 events HTTPStream", "5000 events curl -N");
    reporter.ratio("5000 events HTTPStream::body", "5000 events curl -N");
    benchmark::Shutdown();
    server.reset();
    return 0;
}
