#include "ovrane/verify/code_answer.h"

#include "code_answer_scan.h"

#include "ovrane/kit/py_text.h"
#include "ovrane/kit/rx.h"
#include "ovrane/kit/text.h"

namespace ovrane::verify {

namespace {

using detail::isIn;

// An opening fence may stand anywhere, even inside prose; the body ends at the
// next three backticks, mid-line included.
const Rx& fencePattern() {
    static const Rx rx(R"(```[ \t]*([\w+.-]*)[^\n]*\n(.*?)```)", RxOptions::dotMatchesLineSeparators);
    return rx;
}

const Rx& terraformLine() {
    static const Rx rx(
        R"(^\s*(resource|terraform|provider|variable|module|data|moved|import|removed|locals|output|check|ephemeral)\b)",
        RxOptions::anchorsMatchLines);
    return rx;
}

const Rx& kubernetesLine() {
    static const Rx rx(R"(^\s*(apiVersion|kind):)", RxOptions::anchorsMatchLines);
    return rx;
}

const Rx& untaggedShellLine() {
    static const Rx rx(R"(^\s*(\$ )?(aws|kubectl|helm|terraform)\b)", RxOptions::anchorsMatchLines);
    return rx;
}

const Rx& proseCommandLine() {
    static const Rx rx(R"(^\s*(\$ )?(aws|kubectl)\s)", 0);
    return rx;
}

// Bodies of the blocks whose tag is in `set` and that pass `wanted`; failing
// any, the bodies of untagged blocks that pass `untaggedWanted`.
template <size_t N, typename Tagged, typename Untagged>
std::vector<std::string> bodiesByKind(const std::vector<CodeAnswer::FencedBlock>& blocks,
                                      const std::string_view (&set)[N], Tagged wanted, Untagged untaggedWanted) {
    std::vector<std::string> out;
    for (const auto& b : blocks)
        if (isIn(set, b.lang) && wanted(b.body)) out.push_back(b.body);
    if (!out.empty()) return out;
    for (const auto& b : blocks)
        if (b.lang.empty() && untaggedWanted(b.body)) out.push_back(b.body);
    return out;
}

}  // namespace

namespace detail {

std::vector<ScannedFence> scanFences(std::string_view text) {
    std::vector<ScannedFence> out;
    for (const auto& m : fencePattern().matches(text)) {
        ScannedFence f;
        f.start = m.range().first;
        f.end = m.range().second;
        f.block.lang = text::lower(m.group(1).value_or(""));
        f.block.body = m.group(2).value_or("");
        out.push_back(std::move(f));
    }
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

std::string matchingLines(std::string_view text, const Rx& line) {
    std::vector<std::string> kept;
    for (auto& l : pyLines(text))
        if (line.at(l)) kept.push_back(std::move(l));
    return join(kept, "\n");
}

}  // namespace detail

CodeAnswer::CodeAnswer(std::string text) : text_(std::move(text)), blocks_(fencedBlocks(text_)) {}

std::vector<CodeAnswer::FencedBlock> CodeAnswer::fencedBlocks(std::string_view text) {
    std::vector<FencedBlock> out;
    for (auto& f : detail::scanFences(text)) out.push_back(std::move(f.block));
    return out;
}

std::vector<std::string> CodeAnswer::hclBlocks(const std::vector<FencedBlock>& blocks) {
    auto hasKeyword = [](const std::string& body) { return terraformLine().search(body); };
    return bodiesByKind(blocks, hclLanguages, hasKeyword, hasKeyword);
}

std::vector<std::string> CodeAnswer::yamlBlocks(const std::vector<FencedBlock>& blocks) {
    return bodiesByKind(
        blocks, yamlLanguages, [](const std::string&) { return true; },
        [](const std::string& body) { return kubernetesLine().search(body); });
}

std::vector<std::string> CodeAnswer::shBlocks() const {
    return bodiesByKind(
        blocks_, shellLanguages, [](const std::string&) { return true; },
        [](const std::string& body) { return untaggedShellLine().search(body); });
}

std::string CodeAnswer::hcl() const { return detail::join(hclBlocks(), "\n"); }

std::string CodeAnswer::yamlText() const { return detail::join(yamlBlocks(), "\n"); }

std::string CodeAnswer::sh() const {
    std::string joined = detail::join(shBlocks(), "\n");
    if (!joined.empty()) return joined;
    return detail::matchingLines(text_, proseCommandLine());
}

std::vector<CodeAnswer::Argv> CodeAnswer::commands() const {
    std::string script = sh();
    if (script.empty()) return {};
    return Shell::commands(script);
}

std::vector<Shell::AwsCommand> CodeAnswer::aws() const {
    std::vector<Shell::AwsCommand> out;
    for (auto& argv : commands())
        if (argv.size() >= 2 && argv[0] == "aws") out.emplace_back(std::move(argv));
    return out;
}

std::optional<std::string> CodeAnswer::firstJSON(const std::vector<FencedBlock>& blocks) {
    for (const auto& b : blocks)
        if (isIn(jsonLanguages, b.lang) && detail::isStrictJSON(b.body)) return b.body;
    return std::nullopt;
}

}  // namespace ovrane::verify
