#include "ovrane/verify/code_answer.h"

#include "code_answer_scan.h"

#include "ovrane/verify/mini_yaml.h"

#include "ovrane/kit/text/py_text.h"
#include "ovrane/kit/text/rx.h"
#include "ovrane/kit/text/text.h"

#include <unordered_map>
#include <unordered_set>
#include <variant>

namespace ovrane::verify {

namespace {

using detail::isIn;

// ICU's time-limit units (roughly milliseconds) for the file comment.
constexpr int32_t fileCommentTimeLimit = 50;

// A comment naming the file on the first line of a body: "# file: ci.yml",
// "// 파일: compose.yaml", "# `deploy/Dockerfile.prod`". A first line with many
// file-name parts that is no such comment makes the pattern try every part
// with every ending, so it runs under a time limit; a line that exhausts it
// names no file.
const text::Rx& fileComment() {
    static const text::Rx& rx = *new text::Rx(std::get<text::Rx>(text::Rx::checked(
        R"(^\s*(?:#|//)\s*(?:(?:file|파일)\s*:\s*)?`?((?:[\w.-]+/)*(?:[\w.-]*\.ya?ml|[\w.-]*Dockerfile[\w.-]*|Containerfile|\.dockerignore|\.env[\w.-]*))`?\s*$)",
        text::RxOptions::caseInsensitive, fileCommentTimeLimit)));
    return rx;
}

const text::Rx& workflowJobsLine() {
    static const text::Rx& rx = *new text::Rx(R"(^jobs\s*:)", text::RxOptions::anchorsMatchLines);
    return rx;
}

// A call of a reusable workflow of the same repository; group 1 is its file.
const text::Rx& reusableWorkflowReference() {
    static const text::Rx& rx = *new text::Rx(R"(uses:\s*['"]?\./\.github/workflows/([\w.-]+\.ya?ml))", 0);
    return rx;
}

const text::Rx& composeServicesLine() {
    static const text::Rx& rx = *new text::Rx(R"(^services\s*:)", text::RxOptions::anchorsMatchLines);
    return rx;
}

// The last line of the lead-in that is not blank, as written.
std::optional<std::string> leadInLine(std::string_view leadIn) {
    std::optional<std::string> last;
    for (auto& line : text::pyLines(leadIn))
        if (!text::pyStrip(line).empty()) last = std::move(line);
    return last;
}

std::string pathOf(std::string_view leadIn, const std::string& body) {
    // Cut at the first LF scalar, so that a CR LF body still has a first line
    // (its CR is white space to the comment pattern).
    std::string stripped = text::pyLStrip(body, "\n");
    std::optional<text::RxMatch> comment;
    try {
        comment = fileComment().at(text::splitAtEveryLF(stripped).front());
    } catch (const text::Rx::TimedOut&) {
    }
    if (comment) return comment->group(1).value_or("");
    if (auto line = leadInLine(leadIn)) {
        auto all = detail::filePathsIn(*line);
        if (!all.empty()) return all.back();
    }
    return "";
}

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool isYamlOrUntagged(const CodeAnswer::Block& b) { return b.lang.empty() || isIn(CodeAnswer::yamlLanguages, b.lang); }

// The document of a body when it reads as a mapping, else an empty mapping.
YAMLValue mappingOf(std::string_view body) {
    auto doc = MiniYAML::load(body);
    if (doc && doc->kind() == YAMLValue::Kind::map) return *doc;
    return YAMLValue::makeMap({});
}

bool containsName(const std::vector<std::string>& names, std::string_view name) {
    for (const auto& n : names)
        if (text::canonEq(n, name)) return true;
    return false;
}

// The file name a workflow's own path gives it: the path's last component,
// unless it is no YAML file or looks like a Compose file.
std::optional<std::string> ownFileName(std::string_view path) {
    if (!endsWith(path, ".yml") && !endsWith(path, ".yaml")) return std::nullopt;
    size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last.find("compose") != std::string_view::npos) return std::nullopt;
    return std::string(last);
}

bool isDockerfile(const CodeAnswer::Block& b) {
    if (endsWith(b.path, ".dockerignore")) return false;
    if (isIn(CodeAnswer::dockerLanguages, b.lang)) return detail::dockerfileBaseLine().search(b.body);
    if (isIn(CodeAnswer::untaggedLanguages, b.lang))
        return detail::dockerfileBaseLine().search(b.body) && detail::dockerfileInstructionLine().search(b.body);
    return false;
}

}  // namespace

namespace detail {

// The regular expression
//   (?:[\w.-]+/)*(?:[\w.-]*\.ya?ml|[\w.-]*Dockerfile[\w.-]*|Containerfile|\.dockerignore|\.env[\w.-]*)
// matched left to right without overlap, written out because the expression
// rescans a long run of word characters from each of its positions. A name is
// a stretch of [\w.-] ending at the next other character. From a position p
// the expression first takes as many "name/" steps as it can and then, giving
// steps back one at a time, tries the alternatives at the start of the name
// it stands on, in order:
// - a name part ending ".yml" or ".yaml": the last such ending in the name;
// - a name part holding "Dockerfile" (at its last place), to the name's end;
// - "Containerfile" or ".dockerignore" exactly;
// - ".env" and the rest of the name.
// So the match at p is the match at the start of the next name when p's name
// is followed by "/" and that one succeeds, else the alternatives at p; one
// pass from the right gives the match at every position. As with Rx, a match
// that does not lie on character boundaries is passed over.
std::vector<std::string> filePathsIn(std::string_view line) {
    enum class Kind : unsigned char { word, slash, other };
    static const text::Rx& wordScalar = *new text::Rx(R"([\w.-])", 0);
    std::vector<size_t> at;  // byte offset of every scalar, then of the end
    std::vector<Kind> kinds;
    std::unordered_map<char32_t, bool> isWord;
    for (size_t i = 0; i < line.size();) {
        size_t next = i;
        char32_t c = text::decodeNext(line, next);
        Kind kind = Kind::other;
        if (c == '/') {
            kind = Kind::slash;
        } else if (c < 0x80) {
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
                c == '-')
                kind = Kind::word;
        } else {
            auto [known, added] = isWord.try_emplace(c, false);
            if (added) known->second = wordScalar.match(line.substr(i, next - i));
            if (known->second) kind = Kind::word;
        }
        at.push_back(i);
        kinds.push_back(kind);
        i = next;
    }
    const size_t n = kinds.size();
    at.push_back(line.size());
    auto startsWith = [&](size_t p, std::string_view literal) { return line.substr(at[p]).starts_with(literal); };

    constexpr size_t none = SIZE_MAX;
    // For each position: where its name ends, the last ".yml"/".yaml" and the
    // last "Dockerfile" at or after it in its name, and the end of the match
    // that starts there.
    std::vector<size_t> nameEnd(n + 1, n), lastYaml(n + 1, none), lastDocker(n + 1, none), match(n + 1, none);
    for (size_t p = n; p-- > 0;) {
        if (kinds[p] != Kind::word) {
            nameEnd[p] = p;
            continue;
        }
        nameEnd[p] = nameEnd[p + 1];
        lastYaml[p] = lastYaml[p + 1] != none ? lastYaml[p + 1]
                      : startsWith(p, ".yml") || startsWith(p, ".yaml") ? p
                                                                        : none;
        lastDocker[p] = lastDocker[p + 1] != none ? lastDocker[p + 1] : startsWith(p, "Dockerfile") ? p : none;

        size_t end = nameEnd[p];
        if (end < n && kinds[end] == Kind::slash && match[end + 1] != none) match[p] = match[end + 1];
        else if (lastYaml[p] != none) match[p] = lastYaml[p] + (startsWith(lastYaml[p], ".yaml") ? 5 : 4);
        else if (lastDocker[p] != none) match[p] = end;
        else if (startsWith(p, "Containerfile") || startsWith(p, ".dockerignore")) match[p] = p + 13;
        else if (startsWith(p, ".env")) match[p] = end;
    }

    std::vector<bool> boundary(line.size() + 1, false);
    for (size_t b : text::graphemeBoundaries(line)) boundary[b] = true;
    std::vector<std::string> out;
    for (size_t p = 0; p < n;) {
        if (match[p] == none) {
            ++p;
            continue;
        }
        size_t from = at[p], to = at[match[p]];
        if (boundary[from] && boundary[to]) out.emplace_back(line.substr(from, to - from));
        p = match[p];
    }
    return out;
}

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

std::vector<CodeAnswer::Workflow> workflowsFrom(const std::vector<CodeAnswer::Block>& blocks) {
    std::vector<CodeAnswer::Workflow> out;
    std::vector<std::string> texts;
    for (const auto& b : blocks) {
        if (!isYamlOrUntagged(b) || !workflowJobsLine().search(b.body)) continue;
        out.push_back(CodeAnswer::Workflow{b.path, b.body, mappingOf(b.body), ""});
        texts.push_back(b.body);
    }

    // Reusable workflows called from this answer's workflows by file name. A
    // name that does not stand on character boundaries reads as empty and is
    // no file name.
    std::vector<std::string> references;
    for (auto& name : reusableWorkflowReference().findAll(join(texts, "\n")))
        if (!name.empty() && !containsName(references, name)) references.push_back(std::move(name));
    std::vector<std::string> ownNames;
    for (const auto& w : out)
        if (auto own = ownFileName(w.path)) ownNames.push_back(std::move(*own));
    std::vector<std::string> freeNames;
    for (auto& r : references)
        if (!containsName(ownNames, r)) freeNames.push_back(std::move(r));

    // The names given so far, and for each chosen name how many "x" in front
    // of it are known to be taken already: a name that many workflows choose
    // then costs no rescan of the names before it.
    std::unordered_set<std::string, text::CanonHash, text::CanonEqual> taken;
    std::unordered_map<std::string, size_t, text::CanonHash, text::CanonEqual> knownTaken;
    for (size_t i = 0; i < out.size(); ++i) {
        auto& w = out[i];
        std::string name;
        if (auto own = ownFileName(w.path)) {
            name = std::move(*own);
        } else if (auto on = w.doc["on"]; !freeNames.empty() && on && on->mentions("workflow_call")) {
            name = std::move(freeNames.front());
            freeNames.erase(freeNames.begin());
        } else {
            name = "workflow" + std::to_string(i + 1) + ".yml";
        }
        size_t& xs = knownTaken[name];
        std::string file = std::string(xs, 'x') + name;
        while (taken.contains(file)) {
            file.insert(0, 1, 'x');
            ++xs;
        }
        ++xs;
        taken.insert(file);
        w.file = std::move(file);
    }
    return out;
}

}  // namespace detail

std::vector<CodeAnswer::Block> CodeAnswer::cicdBlocks() const { return detail::blocksWithPaths(text_); }

std::vector<CodeAnswer::Workflow> CodeAnswer::workflows() const { return workflows(text_); }

std::vector<CodeAnswer::Workflow> CodeAnswer::workflows(std::string_view text) {
    return detail::workflowsFrom(detail::blocksWithPaths(text));
}

std::vector<CodeAnswer::ComposeFile> CodeAnswer::composeFiles() const { return composeFiles(text_); }

std::vector<CodeAnswer::ComposeFile> CodeAnswer::composeFiles(std::string_view text) {
    std::vector<ComposeFile> out;
    for (auto& b : detail::blocksWithPaths(text))
        if (isYamlOrUntagged(b) && composeServicesLine().search(b.body))
            out.push_back(ComposeFile{std::move(b.path), b.body, mappingOf(b.body)});
    return out;
}

std::vector<std::string> CodeAnswer::envFileNeeds(const YAMLValue& doc) {
    std::vector<std::string> out;
    auto isMap = [](const std::optional<YAMLValue>& v) { return v && v->kind() == YAMLValue::Kind::map; };
    if (auto services = doc["services"]; isMap(services)) {
        for (const auto& [name, service] : *services->pairs()) {
            if (service.kind() != YAMLValue::Kind::map) continue;
            auto envFile = service["env_file"];
            if (!envFile) continue;
            std::vector<YAMLValue> items = envFile->items() ? *envFile->items() : std::vector<YAMLValue>{*envFile};
            for (const auto& item : items) {
                if (auto s = item.string()) out.push_back(std::move(*s));
                else if (auto p = item["path"]; p && p->string()) out.push_back(*p->string());
            }
        }
    }
    for (const char* section : {"secrets", "configs"}) {
        auto entries = doc[section];
        if (!isMap(entries)) continue;
        for (const auto& [name, entry] : *entries->pairs()) {
            if (entry.kind() != YAMLValue::Kind::map) continue;
            if (auto file = entry["file"]; file && file->string()) out.push_back(*file->string());
        }
    }
    return out;
}

std::vector<std::string> CodeAnswer::dockerfiles() const { return dockerfiles(text_); }

std::vector<std::string> CodeAnswer::dockerfiles(std::string_view text) {
    std::vector<std::string> out;
    for (auto& b : detail::blocksWithPaths(text))
        if (isDockerfile(b)) out.push_back(std::move(b.body));
    return out;
}

}  // namespace ovrane::verify
