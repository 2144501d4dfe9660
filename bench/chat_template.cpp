// Rendering a 50-message conversation with tool declarations and tool calls
// through a Gemma-style chat template, against python3-jinja2 rendering the
// same compiled template with the same variables, in the same run. Budget:
// well under a millisecond per render.
#include "ovrane/runtime/chat_template.h"

#include "python_timing.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Both renderers read this one file, so a change to the template affects both sides of the
// comparison.
const fs::path templatePath = fs::path(OVRANE_SOURCE_DIR) / "model-runtime/tests/data/chat_templates/gemma_tools.jinja";

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string and no error.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// System prompt, three tools, then 49 turns: questions, answers with code,
// tool calls with object arguments and tool results.
ordered_json conversation() {
    // With nested braces, a list made up only of pairs that start with a string becomes an object
    // and any other list an array. That is why "required" and "enum" come out as arrays.
    ordered_json tools = ordered_json::array();
    for (const char* name : {"list_folder", "search_text", "read_file"})
        tools.push_back({{"type", "function"},
                         {"function",
                          {{"name", name},
                           {"description", std::string("Workspace tool ") + name + ".\nPaths are relative."},
                           {"parameters",
                            {{"type", "object"},
                             {"properties",
                              {{"path", {{"type", "string"}, {"description", "A path"}}},
                               {"limit", {{"type", "integer"}, {"description", "At most this many"}}},
                               {"mode", {{"type", "string"}, {"description", "How"}, {"enum", {"fast", "full"}}}}}},
                             {"required", {"path"}}}}}}});
    ordered_json messages = ordered_json::array();
    messages.push_back({{"role", "system"}, {"content", "너는 인프라 코드 도우미야. 한국어로 짧게 답해."}});
    // A round adds two messages, or four when k % 3 is 1, so three rounds add eight. After the
    // system message and 18 rounds there are 49, and round 18 brings the count to 51.
    for (int k = 0; messages.size() < 50; ++k) {
        messages.push_back({{"role", "user"}, {"content", "질문 " + std::to_string(k) + ": main.tf의 S3 버킷 설정을 확인해 줘."}});
        if (k % 3 == 1) {
            // The additional pair of braces around the call makes "tool_calls" an array with one
            // object.
            messages.push_back({{"role", "assistant"},
                                {"tool_calls",
                                 {{{"type", "function"},
                                   {"function", {{"name", "read_file"}, {"arguments", {{"path", "main.tf"}, {"limit", 200}}}}}}}}});
            messages.push_back({{"role", "tool"}, {"name", "read_file"}, {"content", "resource \"aws_s3_bucket\" \"b\" {\n  bucket = \"logs\"\n}"}});
        }
        messages.push_back({{"role", "assistant"},
                            {"content", "```hcl\nresource \"aws_s3_bucket\" \"b\" {\n  bucket = \"logs-" + std::to_string(k) +
                                            "\"\n}\n```\n버킷 이름을 바꿨어요."}});
    }
    // Cuts the overshoot from 51 to 50 by dropping the last answer. The conversation then ends
    // with a user question, which suits add_generation_prompt below.
    messages.erase(messages.begin() + 50, messages.end());
    return {{"bos_token", "<bos>"}, {"messages", messages}, {"tools", tools}, {"add_generation_prompt", true},
            {"enable_thinking", false}};
}

// Built once on first use and then shared, so both renderers get the same variables.
const ordered_json& context() {
    static const ordered_json c = conversation();
    return c;
}

// Mean seconds per render, left by the benchmark for main to print. It stays 0 when a command-line
// filter skips that benchmark.
double oursSeconds = 0;

void BM_ChatTemplateRender(benchmark::State& state) {
    ovrane::runtime::ChatTemplate t(readAll(templatePath));
    // This render, outside the clock, builds the shared context and gives the output size for the
    // throughput figure. Constructing the template is not timed either.
    size_t bytes = t.render(context()).size();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(t.render(context()));
    oursSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                  static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ChatTemplateRender)->Unit(benchmark::kMicrosecond);

// Seconds per render of the same compiled template in python3-jinja2.
double jinjaSeconds() {
    // The static runs Python once, at the first call, and later calls reuse the number. The script
    // renders once before its clock starts, then repeats until more than two seconds have passed
    // and at least five renders are done, so a render of one second is averaged over five. It
    // reads the template from its first argument and the variables from its second.
    static const double seconds = ovrane::bench::pythonSeconds(
        "import json, sys, time\n"
        "import jinja2.ext\n"
        "from jinja2.sandbox import ImmutableSandboxedEnvironment\n"
        "env = ImmutableSandboxedEnvironment(trim_blocks=True, lstrip_blocks=True,\n"
        "                                    extensions=[jinja2.ext.loopcontrols])\n"
        "env.filters['tojson'] = lambda x, ensure_ascii=False, indent=None, separators=None, sort_keys=False: \\\n"
        "    json.dumps(x, ensure_ascii=ensure_ascii, indent=indent, separators=separators, sort_keys=sort_keys)\n"
        "t = env.from_string(open(sys.argv[1], encoding='utf-8').read())\n"
        "ctx = json.load(open(sys.argv[2], encoding='utf-8'))\n"
        "t.render(**ctx)\n"
        "n, start = 0, time.perf_counter()\n"
        "while True:\n"
        "    t.render(**ctx)\n"
        "    n += 1\n"
        "    s = time.perf_counter() - start\n"
        "    if s > 2 and n >= 5: break\n"
        "print(s / n)\n",
        {{"template.jinja", readAll(templatePath)}, {"context.json", context().dump()}});
    return seconds;
}

void BM_Jinja2Render(benchmark::State& state) {
    double s = jinjaSeconds();
    // A skipped state makes the loop below run zero times, so no bogus time is reported.
    if (s <= 0) state.SkipWithError("python3-jinja2 did not run");
    // Nothing is rendered here; each iteration just hands over the mean that Python measured.
    for (auto _ : state) state.SetIterationTime(s);
}
// Manual time makes the library report that mean and not the duration of the empty loop. As the
// value is constant, five iterations serve as well as more.
BENCHMARK(BM_Jinja2Render)->UseManualTime()->Iterations(5)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Without a measured render there is nothing to compare, and the ratio would divide by zero.
    if (oursSeconds > 0) {
        std::cout << "50 messages: ChatTemplate.render " << oursSeconds * 1e6 << " us (budget 1000 us)";
        // If the Python benchmark was filtered out, this call is the first and runs the script
        // now. The ratio is Python's time over ours, so 2000 us against 500 us prints 4x.
        if (jinjaSeconds() > 0)
            std::cout << ", python3-jinja2 " << jinjaSeconds() * 1e6 << " us, ratio " << jinjaSeconds() / oursSeconds
                      << "x";
        std::cout << "\n";
    }
    return 0;
}
