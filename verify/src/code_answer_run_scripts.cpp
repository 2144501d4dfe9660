#include "ovrane/verify/code_answer.h"

#include "code_answer_scan.h"

#include "ovrane/kit/text/rx.h"
#include "ovrane/kit/text/text.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace ovrane::verify {

namespace {

using detail::isIn;
using Env = std::vector<std::pair<std::string, std::string>>;

const text::Rx& envReference() {
    static const text::Rx& rx = *new text::Rx(R"(\$\{\{\s*env\.(\w+)\s*\}\})", 0);
    return rx;
}

const text::Rx& ciCommandLine() {
    static const text::Rx& rx = *new text::Rx(R"(^\s*(\$ )?(gh|docker|aws)\s)", 0);
    return rx;
}

const text::Rx& needsQuoting() {
    static const text::Rx& rx = *new text::Rx(R"([^A-Za-z0-9_@%+=:,./-])", 0);
    return rx;
}

// The variables of one "env" entry that have a known text: strings, numbers
// and booleans without an expression in them.
Env levelEnv(const std::optional<YAMLValue>& entry) {
    Env out;
    if (!entry || entry->kind() != YAMLValue::Kind::map) return out;
    for (const auto& [name, value] : *entry->pairs()) {
        if (value.kind() != YAMLValue::Kind::string && value.kind() != YAMLValue::Kind::other) continue;
        const std::string& t = *value.scalarText();
        if (t.find("${{") == std::string::npos) out.emplace_back(name, t);
    }
    return out;
}

// A later level overrides an earlier one; names keep their first place.
Env merged(Env env, const Env& later) {
    for (const auto& entry : later) {
        const auto& [name, value] = entry;
        auto same =
            std::find_if(env.begin(), env.end(), [&](const auto& p) { return text::canonEq(p.first, entry.first); });
        if (same != env.end()) same->second = value;
        else env.emplace_back(name, value);
    }
    return env;
}

std::string shellQuoted(const std::string& value) {
    if (value.empty()) return "''";
    if (!needsQuoting().search(value)) return value;
    return "'" + value + "'";
}

std::string script(const std::string& run, const Env& env) {
    std::unordered_map<std::string, std::string, text::CanonHash, text::CanonEqual> table;
    for (const auto& [name, value] : env) table[name] = value;
    std::string resolved = envReference().sub(run, [&](const text::RxMatch& m) {
        auto found = table.find(m.group(1).value_or(""));
        return found != table.end() ? found->second : std::string(Shell::placeholder);
    });
    resolved = detail::withPlaceholders(resolved);

    // Assignment lines hand the environment to the shell reader, which takes
    // variable values from them.
    std::string prefix;
    for (const auto& [name, value] : env)
        if (value.find('\n') == std::string::npos && value.find('\'') == std::string::npos)
            prefix += name + "=" + shellQuoted(value) + "\n";
    return prefix + resolved;
}

void append(std::vector<CodeAnswer::Argv>& out, std::string_view script) {
    for (auto& argv : Shell::commands(script)) out.push_back(std::move(argv));
}

}  // namespace

namespace detail {

// Every expression, from "${{" to the nearest "}}" after it, also across lines:
// the regular expression "\$\{\{.*?\}\}" (dot-all) replaced left to right,
// written out so that many unclosed expressions cost linear time (without a
// "}}" after the first open one, no later one closes either).
std::string withPlaceholders(std::string_view script) {
    std::string out;
    size_t from = 0;
    while (true) {
        size_t open = script.find("${{", from);
        if (open == std::string_view::npos) break;
        size_t close = script.find("}}", open + 3);
        if (close == std::string_view::npos) break;
        out.append(script, from, open - from);
        out.append(Shell::placeholder);
        from = close + 2;
    }
    out.append(script, from);
    return out;
}

}  // namespace detail

std::vector<std::string> CodeAnswer::runScripts(const YAMLValue& doc) {
    std::vector<std::string> out;
    auto jobs = doc["jobs"];
    if (!jobs || jobs->kind() != YAMLValue::Kind::map) return out;
    Env workflowEnv = levelEnv(doc["env"]);
    for (const auto& [jobName, job] : *jobs->pairs()) {
        if (job.kind() != YAMLValue::Kind::map) continue;
        Env jobEnv = merged(workflowEnv, levelEnv(job["env"]));
        auto steps = job["steps"];
        if (!steps || !steps->items()) continue;
        for (const auto& step : *steps->items()) {
            if (step.kind() != YAMLValue::Kind::map) continue;
            auto run = step["run"];
            auto runText = run ? run->string() : std::nullopt;
            if (!runText) continue;
            out.push_back(script(*runText, merged(jobEnv, levelEnv(step["env"]))));
        }
    }
    return out;
}

namespace {

// The blocks that hold commands: shell blocks first, then untagged blocks with a
// line that reads as a CI command, each in answer order.
std::vector<std::string> commandBodies(const auto& blocks) {
    std::vector<std::string> bodies;
    for (const auto& b : blocks)
        if (isIn(CodeAnswer::shellLanguages, b.lang)) bodies.push_back(b.body);
    for (const auto& b : blocks)
        if (b.lang.empty() && detail::ciCommandLineInBlock().search(b.body)) bodies.push_back(b.body);
    return bodies;
}

// The CI command lines of the prose, without the blocks whose lines are data
// rather than commands.
std::string proseCommandLines(std::string_view answer) {
    std::string prose = detail::withoutBlocks(answer, [](const CodeAnswer::FencedBlock& b) {
        return isIn(CodeAnswer::yamlLanguages, b.lang) || isIn(CodeAnswer::dockerLanguages, b.lang) ||
               isIn(CodeAnswer::jsonLanguages, b.lang);
    });
    return detail::matchingLines(prose, ciCommandLine());
}

}  // namespace

std::vector<CodeAnswer::Argv> CodeAnswer::cicdCommands() const {
    auto blocks = detail::blocksWithPaths(text_);
    std::vector<std::string> bodies = commandBodies(blocks);

    // Commands come from the blocks when there are any, else from the prose;
    // workflow run steps are read in either case.
    std::vector<Argv> out;
    if (!bodies.empty()) {
        for (const auto& body : bodies) append(out, body);
    } else {
        append(out, proseCommandLines(text_));
    }
    for (const auto& workflow : detail::workflowsFrom(blocks))
        for (const auto& runScript : runScripts(workflow.doc)) append(out, runScript);
    return out;
}

}  // namespace ovrane::verify
