#include "ovrane/verify/code_answer.h"

#include "code_answer_scan.h"

#include "ovrane/kit/text/py_text.h"
#include "ovrane/kit/text/rx.h"
#include "ovrane/kit/text/text.h"

namespace ovrane::verify {

namespace {

using detail::isIn;

// The tag of an opening fence, after optional spaces and tabs.
const text::Rx& fenceTag() {
    static const text::Rx& rx = *new text::Rx(R"([ \t]*([\w+.-]*))", 0);
    return rx;
}

// Whether a byte offset falls between two characters. No character spans a
// line feed, so the line around the offset decides, which keeps a scan linear.
bool onCharacterBoundary(std::string_view text, size_t offset) {
    if (offset == 0 || offset >= text.size()) return true;
    size_t from = text.rfind('\n', offset - 1);
    from = from == std::string_view::npos ? 0 : from + 1;
    size_t to = text.find('\n', offset);
    to = to == std::string_view::npos ? text.size() : to + 1;
    return text::isGraphemeBoundary(text.substr(from, to - from), offset - from);
}

const text::Rx& proseCommandLine() {
    static const text::Rx& rx = *new text::Rx(R"(^\s*(\$ )?(aws|kubectl)\s)", 0);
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

// Multi-line patterns take the white space before a line's first word within
// that line ("\s" without the line terminators): they find the same lines as
// "^\s*" would, without rescanning a run of blank lines from each of its line
// starts.
const text::Rx& terraformLine() {
    static const text::Rx& rx = *new text::Rx(
        R"(^[\t\p{Zs}]*(resource|terraform|provider|variable|module|data|moved|import|removed|locals|output|check|ephemeral)\b)",
        text::RxOptions::anchorsMatchLines);
    return rx;
}

const text::Rx& kubernetesLine() {
    static const text::Rx& rx = *new text::Rx(R"(^[\t\p{Zs}]*(apiVersion|kind):)", text::RxOptions::anchorsMatchLines);
    return rx;
}

const text::Rx& untaggedShellLine() {
    static const text::Rx& rx = *new text::Rx(R"(^[\t\p{Zs}]*(\$ )?(aws|kubectl|helm|terraform)\b)", text::RxOptions::anchorsMatchLines);
    return rx;
}

const text::Rx& dockerfileBaseLine() {
    static const text::Rx& rx = *new text::Rx(R"(^[\t\p{Zs}]*FROM\s+\S)", text::RxOptions::anchorsMatchLines | text::RxOptions::caseInsensitive);
    return rx;
}

const text::Rx& dockerfileInstructionLine() {
    static const text::Rx& rx = *new text::Rx(R"(^[\t\p{Zs}]*(RUN|COPY|CMD|ENTRYPOINT)\s)", text::RxOptions::anchorsMatchLines);
    return rx;
}

const text::Rx& ciCommandLineInBlock() {
    static const text::Rx& rx = *new text::Rx(R"(^[\t\p{Zs}]*(\$ )?(gh|docker|aws)\s)", text::RxOptions::anchorsMatchLines);
    return rx;
}

// Three backticks anywhere open a fence; the tag is the longest run of word
// characters, "+", "." and "-" after optional spaces and tabs; the rest of the
// line is ignored and a line feed must end it. The body runs to the next three
// backticks, mid-line included, and the scan resumes after them. This is the
// regular expression "```[ \t]*([\w+.-]*)[^\n]*\n(.*?)```" (dot-all) matched
// left to right, written out so that a long line of backticks costs linear
// time: without a line feed or a closing fence after an opening one, no later
// fence can match either. As with Rx, a match that does not lie on character
// boundaries is passed over, and a group that does not gives an empty text.
std::vector<ScannedFence> scanFences(std::string_view text) {
    std::vector<ScannedFence> out;
    auto placed = [&](size_t a, size_t b) { return onCharacterBoundary(text, a) && onCharacterBoundary(text, b); };
    size_t from = 0;
    while (true) {
        size_t open = text.find("```", from);
        if (open == std::string_view::npos) break;
        size_t lineFeed = text.find('\n', open + 3);
        if (lineFeed == std::string_view::npos) break;
        size_t close = text.find("```", lineFeed + 1);
        if (close == std::string_view::npos) break;
        from = close + 3;
        if (!placed(open, close + 3)) continue;

        ScannedFence f;
        f.start = open;
        f.end = close + 3;
        size_t tagFrom = open + 3;
        if (auto m = fenceTag().at(text.substr(tagFrom, lineFeed - tagFrom)); m && m->groups()[1]) {
            auto [a, b] = *m->groups()[1];
            if (placed(tagFrom + a, tagFrom + b)) f.block.lang = text::lower(text.substr(tagFrom + a, b - a));
        }
        if (placed(lineFeed + 1, close)) f.block.body = std::string(text.substr(lineFeed + 1, close - lineFeed - 1));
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

std::string withoutBlocks(std::string_view text, const std::function<bool(const CodeAnswer::FencedBlock&)>& drop) {
    std::string out;
    size_t from = 0;
    for (const auto& f : scanFences(text)) {
        if (!drop(f.block)) continue;
        out.append(text.substr(from, f.start - from));
        from = f.end;
    }
    out.append(text.substr(from));
    return out;
}

std::string matchingLines(std::string_view text, const text::Rx& line) {
    std::vector<std::string> kept;
    for (auto& l : text::pyLines(text))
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
    auto hasKeyword = [](const std::string& body) { return detail::terraformLine().search(body); };
    return bodiesByKind(blocks, hclLanguages, hasKeyword, hasKeyword);
}

std::vector<std::string> CodeAnswer::yamlBlocks(const std::vector<FencedBlock>& blocks) {
    return bodiesByKind(
        blocks, yamlLanguages, [](const std::string&) { return true; },
        [](const std::string& body) { return detail::kubernetesLine().search(body); });
}

std::vector<std::string> CodeAnswer::shBlocks() const {
    return bodiesByKind(
        blocks_, shellLanguages, [](const std::string&) { return true; },
        [](const std::string& body) { return detail::untaggedShellLine().search(body); });
}

std::string CodeAnswer::hcl() const { return detail::join(hclBlocks(), "\n"); }

std::string CodeAnswer::yamlText() const { return detail::join(yamlBlocks(), "\n"); }

std::string CodeAnswer::sh() const {
    std::string joined = detail::join(shBlocks(), "\n");
    if (!joined.empty()) return joined;
    // Only the prose: a line inside another block (an HCL "aws = {", a YAML
    // value starting with kubectl) is no command.
    return detail::matchingLines(detail::withoutBlocks(text_, [](const FencedBlock&) { return true; }),
                                 proseCommandLine());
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

namespace {

std::string_view lastComponent(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == '/';
}

// The file name of the last "<name>.json" in a stretch of prose, path
// components dropped; empty when there is none. One pass from the end.
std::string_view lastJsonName(std::string_view prose) {
    for (size_t at = prose.rfind(".json"); at != std::string_view::npos;
         at = at == 0 ? std::string_view::npos : prose.rfind(".json", at - 1)) {
        const size_t end = at + 5;
        if (end < prose.size() && isNameChar(prose[end]) && prose[end] != '.' && prose[end] != '/') continue;
        size_t from = at;
        while (from > 0 && isNameChar(prose[from - 1])) --from;
        const std::string_view name = lastComponent(prose.substr(from, end - from));
        if (name.size() > 5) return name;
    }
    return {};
}

}  // namespace

std::optional<std::string> CodeAnswer::jsonFile(std::string_view path) const {
    const std::string_view wanted = lastComponent(path);
    if (wanted.empty()) return std::nullopt;
    size_t previousEnd = 0;
    for (const auto& f : detail::scanFences(text_)) {
        const std::string_view prose = std::string_view(text_).substr(previousEnd, f.start - previousEnd);
        previousEnd = f.end;
        if (!isIn(jsonLanguages, f.block.lang) || lastJsonName(prose) != wanted) continue;
        if (detail::isStrictJSON(f.block.body)) return f.block.body;
    }
    return std::nullopt;
}

std::optional<std::string> CodeAnswer::firstJSON(const std::vector<FencedBlock>& blocks) {
    for (const auto& b : blocks)
        if (isIn(jsonLanguages, b.lang) && detail::isStrictJSON(b.body)) return b.body;
    return std::nullopt;
}

}  // namespace ovrane::verify
