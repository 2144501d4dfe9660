#include "ovrane/verify/code_answer.h"

#include "code_answer_scan.h"

#include "ovrane/verify/mini_yaml.h"

#include "ovrane/kit/py_text.h"
#include "ovrane/kit/rx.h"
#include "ovrane/kit/text.h"

#include <unordered_map>
#include <unordered_set>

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

const Rx& workflowJobsLine() {
    static const Rx rx(R"(^jobs\s*:)", RxOptions::anchorsMatchLines);
    return rx;
}

// A call of a reusable workflow of the same repository; group 1 is its file.
const Rx& reusableWorkflowReference() {
    static const Rx rx(R"(uses:\s*['"]?\./\.github/workflows/([\w.-]+\.ya?ml))", 0);
    return rx;
}

const Rx& composeServicesLine() {
    static const Rx rx(R"(^services\s*:)", RxOptions::anchorsMatchLines);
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
    // Every file path holds one of these; without them a long line of word
    // characters would cost the pattern a rescan from each of its positions.
    auto mayHoldPath = [](std::string_view line) {
        for (std::string_view part : {".yml", ".yaml", "Dockerfile", "Containerfile", ".dockerignore", ".env"})
            if (line.find(part) != std::string_view::npos) return true;
        return false;
    };
    if (auto line = leadInLine(leadIn); line && mayHoldPath(*line)) {
        auto all = filePath().findAll(*line);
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

    // Reusable workflows called from this answer's workflows by file name.
    std::vector<std::string> references;
    for (const auto& m : reusableWorkflowReference().matches(join(texts, "\n"))) {
        auto name = m.group(1);
        if (name && !containsName(references, *name)) references.push_back(std::move(*name));
    }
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
