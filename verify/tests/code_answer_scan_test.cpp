// The fence scan and the line patterns are written for linear time; here they
// are held to the plain regular expressions they stand for, on texts built at
// random from the pieces that decide them (backticks, line ends of every kind,
// white space, combining marks, regional indicators, prepended marks), and run
// on inputs that made the plain forms take quadratic time.
#include "code_answer_scan.h"

#include "ovrane/kit/text/rx.h"
#include "ovrane/kit/text/text.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace ovrane::verify {
namespace {

// Joins between 1 and maxPieces pieces, drawn with repetition, so the text always holds at least
// one piece and maxPieces must not be 0. Taking rng() modulo a size, rather than a standard
// distribution, keeps the texts the same for a given seed on every standard library, so a failure
// can be repeated.
std::string randomText(std::mt19937& rng, const std::vector<std::string>& pieces, size_t maxPieces) {
    std::string out;
    size_t n = 1 + rng() % maxPieces;
    for (size_t i = 0; i < n; ++i) out += pieces[rng() % pieces.size()];
    return out;
}

TEST(CodeAnswerScan, FenceScanEqualsTheFencePattern) {
    // Group 1 is the language, the rest of the opening line is dropped, and group 2 runs to the
    // nearest three backticks, wherever on a line they stand. For "```YAML x=1\nab```" that gives
    // the language "YAML" and the body "ab".
    const text::Rx fence(R"(```[ \t]*([\w+.-]*)[^\n]*\n(.*?)```)", text::RxOptions::dotMatchesLineSeparators);
    const std::vector<std::string> pieces = {
        "```", "````", "`", "\n", "\r\n", "\r", " ", "\t", "yaml", "YAML", "c++", "a.b-c", "{", "x=1", "가", "텍스트",
        "\u0301", "\u200d", "\U0001F1F0\U0001F1F7", "\U0001F1F0", "\u0600", "\u00A0", "\u2028", "é"};
    std::mt19937 rng(20240611);
    for (int i = 0; i < 20000; ++i) {
        std::string text = randomText(rng, pieces, 24);
        auto scanned = detail::scanFences(text);
        auto matches = fence.matches(text);
        // The counts must agree before the loop below, which indexes scanned by the positions of
        // matches.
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
    // With this option ^ matches at each line start, and \s also takes line ends, so ^\s* can
    // begin at one blank line and run over the next ones.
    const uint32_t multiLine = text::RxOptions::anchorsMatchLines;
    struct Pair {
        const text::Rx& written;
        text::Rx plain;
    };
    const Pair pairs[] = {
        {detail::terraformLine(),
         text::Rx(R"(^\s*(resource|terraform|provider|variable|module|data|moved|import|removed|locals|output|check|ephemeral)\b)",
                  multiLine)},
        {detail::kubernetesLine(), text::Rx(R"(^\s*(apiVersion|kind):)", multiLine)},
        {detail::untaggedShellLine(), text::Rx(R"(^\s*(\$ )?(aws|kubectl|helm|terraform)\b)", multiLine)},
        {detail::dockerfileBaseLine(), text::Rx(R"(^\s*FROM\s+\S)", multiLine | text::RxOptions::caseInsensitive)},
        {detail::dockerfileInstructionLine(), text::Rx(R"(^\s*(RUN|COPY|CMD|ENTRYPOINT)\s)", multiLine)},
        {detail::ciCommandLineInBlock(), text::Rx(R"(^\s*(\$ )?(gh|docker|aws)\s)", multiLine)},
    };
    // "data" beside "dataset" decides the \b after a keyword: the first can match, the second has
    // no boundary after "data". Lowercase "from" counts for the base line alone, the one pattern
    // compared without regard to case.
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
    const text::Rx filePath(
        R"((?:[\w.-]+/)*(?:[\w.-]*\.ya?ml|[\w.-]*Dockerfile[\w.-]*|Containerfile|\.dockerignore|\.env[\w.-]*))", 0);
    // Some pieces are halves that form a name only when they meet: ".ya" and "ml" give ".yaml",
    // "Docker" and "file" give "Dockerfile". Marks and joiners may land right beside a name, where
    // a byte scan and the pattern could disagree on its edge.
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
    // The lazy middle ends at the first "}}", and the option lets an expression span lines.
    // "${{${{}}x" is thus one match followed by "x", not two nested ones.
    const text::Rx expression(R"(\$\{\{.*?\}\})", text::RxOptions::dotMatchesLineSeparators);
    const std::vector<std::string> pieces = {"${{", "${", "$", "{{", "}}", "}", "{", " env.A ", "\n", "가", "\u0301", "x"};
    std::mt19937 rng(11);
    for (int i = 0; i < 20000; ++i) {
        std::string script = randomText(rng, pieces, 16);
        ASSERT_EQ(detail::withPlaceholders(script), expression.sub(script, Shell::placeholder)) << script;
    }
}

TEST(CodeAnswerScan, LongRunsAreReadInOnePass) {
    // Runs of blank lines, backticks, unclosed expressions and word characters
    // before a block made the plain forms rescan the rest of the run from every
    // position; at this length such a rescan would not finish. The growth of
    // each is measured in bench/code_answer.cpp.
    const size_t n = 1 << 18;
    // The expected number is a sum over all scans of the text: fences found, line patterns that
    // match, 1 if placeholders changed the text, and CI/CD blocks. The cases with 2 have one fence
    // that is also one such block.
    struct Case {
        std::string text;
        size_t found;
    };
    std::string expressions;
    // Each piece is four bytes, so this text is n bytes long too. Adding one "}}" at its end
    // closes the very first "${{", and everything becomes a single replacement.
    for (size_t i = 0; i < n / 4; ++i) expressions += "${{ ";
    const Case cases[] = {
        {std::string(n, '\n'), 0},
        {std::string(n, '`'), 0},
        {std::string(n, '`') + "\n", 0},
        {"```\n" + std::string(n, '\n'), 0},
        {std::string(n / 2, ' ') + std::string(n / 2, '\n'), 0},
        {expressions, 0},
        {expressions + "}}", 1},
        {std::string(n, 'a') + "\n```\nx\n```\n", 2},
        {std::string(n, '.') + "\n```\nx\n```\n", 2},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string& s = cases[i].text;
        size_t found = detail::scanFences(s).size();
        for (const text::Rx* rx : {&detail::terraformLine(), &detail::kubernetesLine(), &detail::untaggedShellLine(),
                                   &detail::dockerfileBaseLine(), &detail::dockerfileInstructionLine(),
                                   &detail::ciCommandLineInBlock()})
            found += rx->search(s);
        // The comparison adds 0 or 1, however many expressions were replaced.
        found += detail::withPlaceholders(s) != s;
        found += CodeAnswer(s).cicdBlocks().size();
        EXPECT_EQ(found, cases[i].found) << "case " << i;
    }
}

}  // namespace
}  // namespace ovrane::verify
