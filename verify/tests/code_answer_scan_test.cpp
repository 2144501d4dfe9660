// The fence scan and the line patterns are written for linear time; here they
// are held to the plain regular expressions they stand for, on texts built at
// random from the pieces that decide them (backticks, line ends of every kind,
// white space, combining marks, regional indicators, prepended marks), and on
// inputs that made the plain forms take quadratic time.
#include "code_answer_scan.h"

#include "ovrane/kit/rx.h"
#include "ovrane/kit/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace ovrane::verify {
namespace {

std::string randomText(std::mt19937& rng, const std::vector<std::string>& pieces, size_t maxPieces) {
    std::string out;
    size_t n = 1 + rng() % maxPieces;
    for (size_t i = 0; i < n; ++i) out += pieces[rng() % pieces.size()];
    return out;
}

TEST(CodeAnswerScan, FenceScanEqualsTheFencePattern) {
    const Rx fence(R"(```[ \t]*([\w+.-]*)[^\n]*\n(.*?)```)", RxOptions::dotMatchesLineSeparators);
    const std::vector<std::string> pieces = {
        "```", "````", "`", "\n", "\r\n", "\r", " ", "\t", "yaml", "YAML", "c++", "a.b-c", "{", "x=1", "가", "텍스트",
        "\u0301", "\u200d", "\U0001F1F0\U0001F1F7", "\U0001F1F0", "\u0600", "\u00A0", "\u2028", "é"};
    std::mt19937 rng(20240611);
    for (int i = 0; i < 20000; ++i) {
        std::string text = randomText(rng, pieces, 24);
        auto scanned = detail::scanFences(text);
        auto matches = fence.matches(text);
        ASSERT_EQ(scanned.size(), matches.size()) << text;
        for (size_t k = 0; k < matches.size(); ++k) {
            EXPECT_EQ(scanned[k].start, matches[k].range().first) << text;
            EXPECT_EQ(scanned[k].end, matches[k].range().second) << text;
            EXPECT_EQ(scanned[k].block.lang, text::lower(matches[k].group(1).value_or(""))) << text;
            EXPECT_EQ(scanned[k].block.body, matches[k].group(2).value_or("")) << text;
        }
    }
}

TEST(CodeAnswerScan, LinePatternsEqualTheirPlainForms) {
    const uint32_t multiLine = RxOptions::anchorsMatchLines;
    struct Pair {
        const Rx& written;
        Rx plain;
    };
    const Pair pairs[] = {
        {detail::terraformLine(),
         Rx(R"(^\s*(resource|terraform|provider|variable|module|data|moved|import|removed|locals|output|check|ephemeral)\b)",
            multiLine)},
        {detail::kubernetesLine(), Rx(R"(^\s*(apiVersion|kind):)", multiLine)},
        {detail::untaggedShellLine(), Rx(R"(^\s*(\$ )?(aws|kubectl|helm|terraform)\b)", multiLine)},
        {detail::dockerfileBaseLine(), Rx(R"(^\s*FROM\s+\S)", multiLine | RxOptions::caseInsensitive)},
        {detail::dockerfileInstructionLine(), Rx(R"(^\s*(RUN|COPY|CMD|ENTRYPOINT)\s)", multiLine)},
        {detail::ciCommandLineInBlock(), Rx(R"(^\s*(\$ )?(gh|docker|aws)\s)", multiLine)},
    };
    const std::vector<std::string> pieces = {
        "resource", "data", "dataset", "kind:", "apiVersion", ":", "FROM", "from", "RUN", "CMD", "aws", "gh", "docker",
        "helm", "$ ", "$", " ", "\t", "\n", "\r", "\r\n", "\v", "\f", "\u0085", "\u2028", "\u2029", "\u00A0", "\u3000",
        "x", "가", "\u0301", "#", "-"};
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; ++i) {
        std::string body = randomText(rng, pieces, 12);
        for (const auto& p : pairs) ASSERT_EQ(p.written.search(body), p.plain.search(body)) << body;
    }
}

TEST(CodeAnswerScan, FilePathSearchEqualsThePattern) {
    const Rx filePath(
        R"((?:[\w.-]+/)*(?:[\w.-]*\.ya?ml|[\w.-]*Dockerfile[\w.-]*|Containerfile|\.dockerignore|\.env[\w.-]*))", 0);
    const std::vector<std::string> pieces = {
        ".yml", ".yaml", ".ya", "ml", ".y", "Dockerfile", "Docker", "file", "Containerfile", ".dockerignore", ".env",
        ".envrc", "a", "b-c", "_", ".", "-", "/", "//", " ", "`", ":", "가", "을", "é", "e\u0301", "\u0301", "\u0600",
        "\u200d", "\U0001F3FB", "\u00A0", "\U0001F1F0\U0001F1F7", "\u0D4E", "\n"};
    std::mt19937 rng(3101);
    for (int i = 0; i < 30000; ++i) {
        std::string line = randomText(rng, pieces, 16);
        ASSERT_EQ(detail::filePathsIn(line), filePath.findAll(line)) << line;
    }
}

TEST(CodeAnswerScan, ExpressionReplacementEqualsThePattern) {
    const Rx expression(R"(\$\{\{.*?\}\})", RxOptions::dotMatchesLineSeparators);
    const std::vector<std::string> pieces = {"${{", "${", "$", "{{", "}}", "}", "{", " env.A ", "\n", "가", "\u0301", "x"};
    std::mt19937 rng(11);
    for (int i = 0; i < 20000; ++i) {
        std::string script = randomText(rng, pieces, 16);
        ASSERT_EQ(detail::withPlaceholders(script), expression.sub(script, Shell::placeholder)) << script;
    }
}

// Fastest of a few runs, in seconds.
template <typename F>
double fastest(F f) {
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        auto start = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

TEST(CodeAnswerScan, LongRunsStayLinear) {
    // Runs of blank lines, backticks, unclosed expressions and word characters
    // before a block made the plain forms rescan the rest of the run from every
    // position. Eight times the input must cost about eight times the time, far
    // from the sixty-four of a quadratic scan.
    const std::vector<std::function<std::string(size_t)>> inputs = {
        [](size_t n) { return std::string(n, '\n'); },
        [](size_t n) { return std::string(n, '`'); },
        [](size_t n) { return std::string(n, '`') + "\n"; },
        [](size_t n) { return "```\n" + std::string(n, '\n'); },
        [](size_t n) { return std::string(n / 2, ' ') + std::string(n / 2, '\n'); },
        [](size_t n) {
            std::string s;
            for (size_t i = 0; i < n / 4; ++i) s += "${{ ";
            return s;
        },
        [](size_t n) { return std::string(n, 'a') + "\n```\nx\n```\n"; },
        [](size_t n) { return std::string(n, '.') + "\n```\nx\n```\n"; },
    };
    auto everything = [](const std::string& s) {
        size_t found = detail::scanFences(s).size();
        for (const Rx* rx : {&detail::terraformLine(), &detail::kubernetesLine(), &detail::untaggedShellLine(),
                             &detail::dockerfileBaseLine(), &detail::dockerfileInstructionLine(),
                             &detail::ciCommandLineInBlock()})
            found += rx->search(s);
        return found + (detail::withPlaceholders(s) != s) + CodeAnswer(s).cicdBlocks().size();
    };
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::string small = inputs[i](600), large = inputs[i](4800);
        double t1 = fastest([&] { everything(small); });
        double t8 = fastest([&] { everything(large); });
        EXPECT_LT(t8, 30 * t1 + 0.002) << "input " << i << ": " << t1 << " s, then " << t8 << " s";
    }
}

}  // namespace
}  // namespace ovrane::verify
