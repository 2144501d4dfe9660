// Shell::commands on a 64 KB snippet made of the reader's test corpus, against
// Python's shlex lexing the same text (punctuation characters and comments on)
// in the same run. The ratio counter is our time per snippet over shlex's.
#include "bench_support.h"
#include "ovrane/verify/shell.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as stored; a file that cannot be opened reads as an empty string.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Built on the first call and kept, so our reader and shlex work on identical bytes.
const std::string& snippet() {
    static const std::string text = [] {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(fs::path(OVRANE_SOURCE_DIR) / "verify/tests/data/shell/corpus"))
            files.push_back(e.path());
        // Directory iteration has no guaranteed order; sorting keeps the snippet the same from one
        // machine to another.
        std::ranges::sort(files);
        std::string s;
        // Whole rounds of the corpus are added until the size is reached. Each file adds at least
        // its newline, so the folder must hold at least one file for this to end.
        while (s.size() < 64 * 1024)
            for (const auto& f : files) s += readAll(f) + "\n";
        // Cuts after the last newline at or before offset 65536, so no command line is split
        // midway; the result is at most 65537 bytes.
        return s.substr(0, s.rfind('\n', 64 * 1024) + 1);
    }();
    return text;
}

// Seconds per shlex pass over the snippet, measured inside Python.
double shlexSeconds() {
    // Python runs once per process, however often the benchmark function is called. A result of 0
    // means there is no reference.
    static const double seconds = [] {
        fs::path dir = fs::temp_directory_path();
        std::string textTemplate = (dir / "ovrane-bench-XXXXXX").string();
        int fd = mkstemp(textTemplate.data());
        if (fd < 0) return 0.0;
        // mkstemp is needed only to create a uniquely named file; the text is then written through
        // its name.
        close(fd);
        std::ofstream(textTemplate, std::ios::binary) << snippet();
        // The script sits in single quotes for the shell, so its Python may use only double
        // quotes. It prints the mean of 20 passes, leaving out interpreter start and file reading.
        std::string command = std::string(OVRANE_PYTHON) +
                              " -c 'import shlex,sys,time\n"
                              "t=open(sys.argv[1],encoding=\"utf-8\").read()\n"
                              "def run():\n"
                              "  l=shlex.shlex(t,posix=True,punctuation_chars=True); l.whitespace_split=True\n"
                              "  try: return len(list(l))\n"
                              "  except ValueError: return -1\n"
                              "n=20; s=time.perf_counter()\n"
                              "for _ in range(n): run()\n"
                              "print((time.perf_counter()-s)/n)' " +
                              textTemplate;
        double result = 0;
        if (const auto r = ovrane::bench::shell(command); r.ok) result = std::strtod(r.out.c_str(), nullptr);
        fs::remove(textTemplate);
        return result;
    }();
    return seconds;
}

void BM_ShellCommands(benchmark::State& state) {
    const std::string& text = snippet();
    size_t n = 0;
    // Started after snippet() has returned, so building the text is not counted in our time.
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto commands = ovrane::verify::Shell::commands(text);
        benchmark::DoNotOptimize(commands);
        ++n;
    }
    double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / double(n);
    state.SetBytesProcessed(int64_t(n) * int64_t(text.size()));
    // Asked for only after our own time is taken, because the first call waits for the whole
    // Python run.
    double reference = shlexSeconds();
    state.counters["shlex_ms"] = reference * 1000;
    // Below 1 means ours is faster: 2 ms against 10 ms gives 0.2. A ratio of 0 stands for a
    // missing reference, not for a speed.
    state.counters["ratio_vs_shlex"] = reference > 0 ? ours / reference : 0;
}
BENCHMARK(BM_ShellCommands)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
