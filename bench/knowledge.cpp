// Knowledge store speed, each against a reference in the same run:
// - VectorIndex scoring of 100000 x 1024 float16 rows against the machine's
//   read bandwidth with the same number of threads (and a large memcpy), at 1,
//   2 and all the CPUs of the affinity mask (the scoring takes its thread count
//   from the mask, so each run narrows the mask; run under taskset to narrow
//   "all" as well);
// - one hybrid search on the large synthetic pack against the sqlite3 program
//   running the same two full-text queries (its start-up subtracted);
// - resident memory of an open knowledge base: the vector file stays mapped;
// - the reference builder's catalog warm-up against the four plain SQL scans it
//   reads, and mentionedCrds of one question over the pack's 5,000 CRD names;
// - one reference context per domain against the same hybrid searches run
//   directly (the question's scores and the catalogs cached in both).
// The pack is built on demand with kb-builder next to this build and reused.
#include "bench_support.h"
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <immintrin.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ovrane/knowledge/infra_references.h"
#include "ovrane/knowledge/knowledge_base.h"

namespace fs = std::filesystem;
using ovrane::knowledge::KnowledgeBase;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t packChunks = 100000;
constexpr size_t packDim = 1024;
const char* const question = "s3 bucket 버킷 policy 정책 --bucket-name lifecycle";

fs::path executableDir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

int shell(const std::string& command) { return ovrane::bench::shell(command).ok ? 0 : 1; }

const fs::path& packFolder() {
    static const fs::path folder = [] {
        fs::path dir = executableDir() / "knowledge-bench-pack-2";  // -2: with entities
        if (!fs::exists(dir / "infra_vectors.f16.npy")) {
            fs::path builder = executableDir().parent_path() / "tools" / "kb-builder" / "kb-builder";
            std::fprintf(stderr, "building the synthetic pack in %s ...\n", dir.c_str());
            std::string command = builder.string() + " synthetic " + (dir.string() + ".tmp") + " " +
                                  std::to_string(packChunks) + " " + std::to_string(packDim);
            fs::remove_all(dir.string() + ".tmp");
            if (shell(command) != 0) {
                std::fprintf(stderr, "kb-builder failed: %s\n", command.c_str());
                std::exit(1);
            }
            fs::remove_all(dir);
            fs::rename(dir.string() + ".tmp", dir);
        }
        return dir;
    }();
    return folder;
}

KnowledgeBase& knowledgeBase() {
    static KnowledgeBase kb(packFolder().string());
    return kb;
}

std::vector<float> queryVector() {
    std::mt19937 rng(7);
    std::normal_distribution<float> normal;
    std::vector<float> q(packDim);
    for (float& x : q) x = normal(rng);
    return q;
}

// The CPUs of the affinity mask the program started with.
const std::vector<int>& startCpus() {
    static const std::vector<int> cpus = [] {
        cpu_set_t set;
        std::vector<int> out;
        if (sched_getaffinity(0, sizeof set, &set) == 0)
            for (int c = 0; c < CPU_SETSIZE; ++c)
                if (CPU_ISSET(c, &set)) out.push_back(c);
        if (out.empty()) out.push_back(0);
        return out;
    }();
    return cpus;
}

// Narrows this thread's mask (inherited by the threads it starts) to the first
// `count` CPUs of the starting mask for the life of the object.
struct ScopedCpus {
    explicit ScopedCpus(size_t count) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (size_t i = 0; i < count && i < startCpus().size(); ++i) CPU_SET(startCpus()[i], &set);
        sched_setaffinity(0, sizeof set, &set);
    }
    ~ScopedCpus() {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int c : startCpus()) CPU_SET(c, &set);
        sched_setaffinity(0, sizeof set, &set);
    }
};

// The thread counts measured: 1, 2 and all of the starting mask.
std::vector<size_t> threadCounts() {
    std::vector<size_t> counts{1};
    if (startCpus().size() >= 2) counts.push_back(2);
    if (startCpus().size() > 2) counts.push_back(startCpus().size());
    return counts;
}

// Best seconds per iteration seen by each benchmark, for the summary; the
// scoring and read figures by thread count.
std::map<size_t, double> bestScore, bestRead;
double bestCopy = 1e9, bestSearch = 1e9, sqlite3Queries = 0;

template <typename F>
void timed(benchmark::State& state, double& best, F&& body) {
    for (auto _ : state) {
        auto start = Clock::now();
        body();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
}

constexpr size_t matrixBytes = packChunks * packDim * 2;

std::vector<uint64_t>& bigBuffer() {
    static std::vector<uint64_t> buffer(matrixBytes / 8, 1);
    return buffer;
}

void BM_ScoreVectors(benchmark::State& state) {
    auto& kb = knowledgeBase();
    auto q = queryVector();
    const size_t threads = static_cast<size_t>(state.range(0));
    ScopedCpus cpus(threads);
    auto& best = bestScore.try_emplace(threads, 1e9).first->second;
    timed(state, best, [&] { benchmark::DoNotOptimize(kb.scores(q)); });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * matrixBytes));
}

// The vector file's bytes, mapped a second time for the bandwidth reference.
std::pair<const unsigned char*, size_t> mappedMatrix() {
    static const auto mapping = [] {
        fs::path file = packFolder() / "infra_vectors.f16.npy";
        int fd = ::open(file.c_str(), O_RDONLY);
        size_t size = fs::file_size(file);
        void* p = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
        if (p == MAP_FAILED) std::exit(1);
        return std::pair{static_cast<const unsigned char*>(p), size};
    }();
    return mapping;
}

// Sums 32-byte lanes with four independent accumulators: as little work per
// byte as a read can get.
__attribute__((target("avx2"))) uint64_t sumBytes(const unsigned char* p, size_t n) {
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
    size_t i = 0;
    for (; i + 128 <= n; i += 128) {
        a0 = _mm256_add_epi64(a0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)));
        a1 = _mm256_add_epi64(a1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32)));
        a2 = _mm256_add_epi64(a2, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 64)));
        a3 = _mm256_add_epi64(a3, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 96)));
    }
    __m256i s = _mm256_add_epi64(_mm256_add_epi64(a0, a1), _mm256_add_epi64(a2, a3));
    alignas(32) uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), s);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

// Reference: the same threads read the same mapped bytes and do nothing else.
void BM_ReadBandwidth(benchmark::State& state) {
    auto [data, size] = mappedMatrix();
    const size_t threads = static_cast<size_t>(state.range(0));
    ScopedCpus cpus(threads);
    auto& best = bestRead.try_emplace(threads, 1e9).first->second;
    timed(state, best, [&] {
        std::vector<uint64_t> sums(threads * 8);
        std::vector<std::jthread> workers;
        for (size_t t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                size_t first = size * t / threads / 128 * 128, last = size * (t + 1) / threads / 128 * 128;
                sums[t * 8] = sumBytes(data + first, last - first);
            });
        workers.clear();
        benchmark::DoNotOptimize(sums.data());
    });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * matrixBytes));
}

// Reference: one large memcpy (bytes read).
void BM_Memcpy(benchmark::State& state) {
    auto& from = bigBuffer();
    static std::vector<uint64_t> to(from.size(), 0);
    timed(state, bestCopy, [&] {
        std::memcpy(to.data(), from.data(), matrixBytes);
        benchmark::ClobberMemory();
    });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * matrixBytes));
}

double runSeconds(const std::string& command) {
    auto start = Clock::now();
    if (shell(command) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One hybrid search, and in the same iteration the reference: sqlite3 running
// the search's two full-text statements `reps` times, minus a run that only
// opens the file and loads the schema. Alternating keeps both under the same
// machine load; the reference is the best full run minus the best base run (a
// best difference would pick the one iteration whose base run was slowed).
void BM_HybridSearchVsSqlite3(benchmark::State& state) {
    auto& kb = knowledgeBase();
    auto scores = kb.scores(queryVector());
    kb.search(question, 10, {}, 150, scores);  // warm the filter-mask cache and the page cache
    auto terms = KnowledgeBase::queryTerms(question);
    auto idents = KnowledgeBase::identifierTerms(terms);
    auto literal = [](const std::string& s) {
        std::string out = "'";
        for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
        return out + "'";
    };
    std::string queries =
        "select rowid from fts_text where fts_text match " +
        literal(KnowledgeBase::matchExpression(terms, "title text")) +
        " order by bm25(fts_text) limit 3000;\nselect rowid from fts_ident where fts_ident match " +
        literal(KnowledgeBase::matchExpression(idents.empty() ? terms : idents, "key idents")) +
        " order by bm25(fts_ident) limit 3000;\n";
    const int reps = 10;
    fs::path dir = fs::temp_directory_path();
    fs::path base = dir / ("ovrane-bench-base-" + std::to_string(getpid()) + ".sql");
    fs::path full = dir / ("ovrane-bench-full-" + std::to_string(getpid()) + ".sql");
    std::ofstream(base) << "select count(*) from fts_text where rowid = 1;\n";
    {
        std::ofstream out(full);
        out << "select count(*) from fts_text where rowid = 1;\n";
        for (int i = 0; i < reps; ++i) out << queries;
    }
    std::string prefix = "sqlite3 -readonly " + (packFolder() / "infra.sqlite").string() + " < ";
    double bestBase = 1e9, bestFull = 1e9;
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(kb.search(question, 10, {}, 150, scores));
        double searchSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        bestSearch = std::min(bestSearch, searchSeconds);
        state.SetIterationTime(searchSeconds);
        bestBase = std::min(bestBase, runSeconds(prefix + base.string() + " > /dev/null"));
        bestFull = std::min(bestFull, runSeconds(prefix + full.string() + " > /dev/null"));
    }
    const double bestReference = (bestFull - bestBase) / reps;
    sqlite3Queries = bestReference;
    state.counters["sqlite3_ms"] = bestReference * 1e3;
    fs::remove(base);
    fs::remove(full);
}

// The catalog warm-up on a fresh knowledge base each time (the catalogs live in
// its cache), and in the same iteration the reference: the four statements the
// catalogs are built from, run to the end with rows read and dropped, on a
// second fresh knowledge base so that both start with a cold SQLite page cache.
double bestWarmUp = 1e9, bestScans = 1e9, bestMentioned = 1e9;

void BM_WarmUpVsScans(benchmark::State& state) {
    using ovrane::knowledge::InfraReferences;
    const char* const scans[] = {"select type, name from entities",
                                 "select name, data from entities where type = 'aws_service'",
                                 "select type, name from entities where domain='cicd'",
                                 "select name from entities where type='k8s_kind' and version='crd'"};
    for (auto _ : state) {
        auto kb = std::make_shared<KnowledgeBase>(packFolder().string());
        auto reference = std::make_shared<KnowledgeBase>(packFolder().string());
        auto start = Clock::now();
        InfraReferences::warmUp(kb);
        double warm = std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        size_t rows = 0;
        for (const char* sql : scans) reference->db().forEach(sql, {}, [&](const auto&) { ++rows; });
        double scan = std::chrono::duration<double>(Clock::now() - start).count();
        benchmark::DoNotOptimize(rows);
        state.SetIterationTime(warm);
        bestWarmUp = std::min(bestWarmUp, warm);
        bestScans = std::min(bestScans, scan);
    }
}

void BM_MentionedCrds(benchmark::State& state) {
    ovrane::knowledge::InfraReferences refs(std::shared_ptr<const KnowledgeBase>(&knowledgeBase(), [](auto*) {}));
    const std::string crdQuestion = "Crd1234 리소스와 crd77 그리고 NodePool을 EKS 클러스터에 적용하려면 어떻게 해?";
    refs.mentionedCrds(crdQuestion);  // the catalog is built once per knowledge base
    timed(state, bestMentioned, [&] { benchmark::DoNotOptimize(refs.mentionedCrds(crdQuestion)); });
}

// The searches each domain's context runs for its question on the synthetic
// pack (no plan; the questions avoid the EKS, module and language topics).
struct DomainRun {
    ovrane::InfraDomain domain;
    const char* question;
    std::vector<std::pair<int64_t, KnowledgeBase::Filter>> searches;
};

KnowledgeBase::Filter filter(const char* domain, std::vector<std::string> kinds,
                             std::optional<std::string> version = std::nullopt) {
    KnowledgeBase::Filter f;
    f.domains = std::vector<std::string>{domain};
    f.kinds = std::move(kinds);
    f.version = std::move(version);
    return f;
}

const std::vector<DomainRun>& domainRuns() {
    static const std::vector<DomainRun> runs{
        {ovrane::InfraDomain::terraform, "bucket policy w12 w99",
         {{3, filter("terraform", {"tf_schema"})},
          {2, filter("terraform", {"tf_guide", "tf_changelog", "tf_change"})},
          {1, filter("house", {"house_tf", "house_rule"})},
          {4, filter("awsdoc", {"aws_doc_ko"})}}},
        {ovrane::InfraDomain::k8s, "deployment replicas w7 w123",
         {{3, filter("k8s", {"k8s_schema"}, "1.34")}, {3, filter("k8s", {"k8s_doc"})}}},
        {ovrane::InfraDomain::awscli, "instance snapshot w42 w77",
         {{5, filter("awscli", {"aws_command"})}, {4, filter("awsdoc", {"aws_doc_ko"})}}},
        {ovrane::InfraDomain::cicd, "workflow deployment w5 w300",
         {{4, filter("cicd", {"gha_syntax"})},
          {4, filter("cicd", {"gha_action"})},
          {1, filter("cicd", {"gha_example"})},
          {3, filter("cicd", {"gha_doc"})}}},
    };
    return runs;
}

std::map<std::string, std::pair<double, double>> bestContext;  // domain -> (context, searches)

void BM_ContextVsSearches(benchmark::State& state) {
    const auto& run = domainRuns()[static_cast<size_t>(state.range(0))];
    auto& kb = knowledgeBase();
    std::shared_ptr<const KnowledgeBase> shared(&kb, [](auto*) {});
    const auto query = queryVector();
    ovrane::knowledge::InfraReferences refs(shared, [&](const std::string&) { return query; });
    refs.context(run.question, run.domain, std::nullopt);  // caches the scores, catalogs and masks
    auto scores = kb.scores(query);
    auto& best = bestContext.try_emplace(std::string(ovrane::InfraDomain(run.domain).raw()), 1e9, 1e9).first->second;
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(refs.context(run.question, run.domain, std::nullopt));
        double context = std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        for (const auto& [k, f] : run.searches) benchmark::DoNotOptimize(kb.search(run.question, k, f, 150, scores));
        double searches = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(context);
        best.first = std::min(best.first, context);
        best.second = std::min(best.second, searches);
    }
    state.SetLabel(std::string(ovrane::InfraDomain(run.domain).raw()));
}

long statusKB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    return -1;
}

void residentMemoryReport() {
    packFolder();
    long anonBefore = statusKB("RssAnon:"), fileBefore = statusKB("RssFile:");
    auto kb = std::make_unique<KnowledgeBase>(packFolder().string());
    long anonOpen = statusKB("RssAnon:"), fileOpen = statusKB("RssFile:");
    auto scores = kb->scores(queryVector());
    long anonScored = statusKB("RssAnon:"), fileScored = statusKB("RssFile:");
    std::printf("resident memory (MB)     open: anon +%.1f, file +%.1f; after one scoring: anon +%.1f, file +%.1f "
                "(matrix %.1f MB, chunk index of %zu chunks included in anon)\n",
                (anonOpen - anonBefore) / 1024.0, (fileOpen - fileBefore) / 1024.0, (anonScored - anonBefore) / 1024.0,
                (fileScored - fileBefore) / 1024.0, matrixBytes / 1048576.0, kb->chunkCount());
}

}  // namespace

void threadArgs(benchmark::internal::Benchmark* b) {
    for (size_t t : threadCounts()) b->Arg(static_cast<int64_t>(t));
}

BENCHMARK(BM_ScoreVectors)->Apply(threadArgs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ReadBandwidth)->Apply(threadArgs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_WarmUpVsScans)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_MentionedCrds)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_ContextVsSearches)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_HybridSearchVsSqlite3)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    residentMemoryReport();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double gb = matrixBytes / 1e9;
    for (const auto& [threads, score] : bestScore) {
        auto read = bestRead.find(threads);
        if (read == bestRead.end()) continue;
        std::printf("scoring %.1f GB/s vs read bandwidth %.1f GB/s with %zu of %zu CPUs: %.0f %% (target >= 90 %%)\n",
                    gb / score, gb / read->second, threads, startCpus().size(), 100 * read->second / score);
    }
    if (bestCopy < 1e9) std::printf("memcpy %.1f GB/s\n", gb / bestCopy);
    if (bestSearch < 1e9 && sqlite3Queries > 0)
        std::printf("hybrid search %.2f ms vs sqlite3 full-text queries %.2f ms: ratio %.2f (target <= 1.2)\n",
                    bestSearch * 1e3, sqlite3Queries * 1e3, bestSearch / sqlite3Queries);
    if (bestWarmUp < 1e9 && bestScans < 1e9)
        std::printf("catalog warm-up %.1f ms vs the plain scans %.1f ms: ratio %.2f (target <= 2)\n", bestWarmUp * 1e3,
                    bestScans * 1e3, bestWarmUp / bestScans);
    for (const auto& [domain, best] : bestContext)
        std::printf("context %s %.2f ms vs its searches %.2f ms: ratio %.2f (target <= 1.3)\n", domain.c_str(),
                    best.first * 1e3, best.second * 1e3, best.first / best.second);
    if (bestMentioned < 1e9)
        std::printf("mentionedCrds over 5000 CRD names: %.3f ms per question (target <= 1 ms)\n", bestMentioned * 1e3);
    return 0;
}
