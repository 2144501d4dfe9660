#include "ovrane/verify/code_answer.h"

#include "code_answer_scan.h"

#include "ovrane/kit/py_text.h"
#include "ovrane/kit/rx.h"
#include "ovrane/kit/text.h"

namespace ovrane::verify {

namespace {

using detail::isIn;

// A comment naming the file on the first line of a body: "# file: ci.yml",
// "// 파일: compose.yaml", "# `deploy/Dockerfile.prod`".
const Rx& fileComment() {
    static const Rx rx(
        R"(^\s*(?:#|//)\s*(?:(?:file|파일)\s*:\s*)?`?((?:[\w.-]+/)*(?:[\w.-]*\.ya?ml|[\w.-]*Dockerfile[\w.-]*|Containerfile|\.dockerignore|\.env[\w.-]*))`?\s*$)",
        RxOptions::caseInsensitive);
    return rx;
}

// A CI/CD file path anywhere in the line that leads in to a block.
const Rx& filePath() {
    static const Rx rx(
        R"((?:[\w.-]+/)*(?:[\w.-]*\.ya?ml|[\w.-]*Dockerfile[\w.-]*|Containerfile|\.dockerignore|\.env[\w.-]*))", 0);
    return rx;
}

const Rx& dockerfileBase() {
    static const Rx rx(R"(^\s*FROM\s+\S)", RxOptions::anchorsMatchLines | RxOptions::caseInsensitive);
    return rx;
}

const Rx& dockerfileInstruction() {
    static const Rx rx(R"(^\s*(RUN|COPY|CMD|ENTRYPOINT)\s)", RxOptions::anchorsMatchLines);
    return rx;
}

// The last line of the lead-in that is not blank, as written.
std::optional<std::string> leadInLine(std::string_view leadIn) {
    std::optional<std::string> last;
    for (auto& line : pyLines(leadIn))
        if (!pyStrip(line).empty()) last = std::move(line);
    return last;
}

std::string pathOf(std::string_view leadIn, const std::string& body) {
    // Cut at the first LF scalar, so that a CR LF body still has a first line
    // (its CR is white space to the comment pattern).
    std::string stripped = pyLStrip(body, "\n");
    if (auto m = fileComment().at(text::splitAtEveryLF(stripped).front())) return m->group(1).value_or("");
    if (auto line = leadInLine(leadIn)) {
        auto all = filePath().findAll(*line);
        if (!all.empty()) return all.back();
    }
    return "";
}

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool isDockerfile(const CodeAnswer::Block& b) {
    if (endsWith(b.path, ".dockerignore")) return false;
    if (isIn(CodeAnswer::dockerLanguages, b.lang)) return dockerfileBase().search(b.body);
    if (isIn(CodeAnswer::untaggedLanguages, b.lang))
        return dockerfileBase().search(b.body) && dockerfileInstruction().search(b.body);
    return false;
}

}  // namespace

namespace detail {

std::vector<CodeAnswer::Block> blocksWithPaths(std::string_view text) {
    std::vector<CodeAnswer::Block> out;
    size_t previousEnd = 0;
    for (auto& f : scanFences(text)) {
        std::string path = pathOf(text.substr(previousEnd, f.start - previousEnd), f.block.body);
        out.push_back(CodeAnswer::Block{std::move(f.block.lang), std::move(f.block.body), std::move(path)});
        previousEnd = f.end;
    }
    return out;
}

}  // namespace detail

std::vector<CodeAnswer::Block> CodeAnswer::cicdBlocks() const { return detail::blocksWithPaths(text_); }

std::vector<std::string> CodeAnswer::dockerfiles() const { return dockerfiles(text_); }

std::vector<std::string> CodeAnswer::dockerfiles(std::string_view text) {
    std::vector<std::string> out;
    for (auto& b : detail::blocksWithPaths(text))
        if (isDockerfile(b)) out.push_back(std::move(b.body));
    return out;
}

}  // namespace ovrane::verify
