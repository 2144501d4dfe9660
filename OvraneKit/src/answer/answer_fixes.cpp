#include "ovrane/kit/answer/answer_fixes.h"

#include "text/best_first.h"
#include "ovrane/kit/text/py_text.h"
#include "ovrane/kit/text/sequence_matcher.h"

#include <algorithm>
#include <cstdlib>
#include <set>

namespace ovrane::AnswerFixes {

namespace {

using namespace text::RxOptions;

const text::Rx& fence() {
    static const text::Rx& rx = *new text::Rx("```[ \\t]*([\\w+.-]*)[ \\t]*\\n(.*?)```", dotMatchesLineSeparators);
    return rx;
}
// The blanks that open a line before its keyword. As `^\s*` they could also run
// over line ends, which finds nothing more (a line starts after every line end,
// so the keyword's own line matches as well) but makes each search quadratic in
// the number of blank lines.
constexpr std::string_view lineStart = "^[^\\S\\x0A-\\x0D\\x{85}\\x{2028}\\x{2029}]*";

const text::Rx& manifestLine() {
    static const text::Rx& rx = *new text::Rx(std::string(lineStart) + "(apiVersion|kind):", anchorsMatchLines);
    return rx;
}
const text::Rx& hclBlock() {
    static const text::Rx& rx = *new text::Rx(
        std::string(lineStart) + "(resource|module|data|variable|terraform|provider)\\s+(\"|\\{)", anchorsMatchLines);
    return rx;
}
const text::Rx& dockerfileHead() {
    static const text::Rx& rx = *new text::Rx("\\s*(#.*\\n\\s*)*(FROM|ARG)\\s+\\S", 0);
    return rx;
}
const text::Rx& fromLine() {
    static const text::Rx& rx = *new text::Rx(std::string(lineStart) + "FROM\\s", anchorsMatchLines);
    return rx;
}
const text::Rx& commandHead() {
    static const text::Rx& rx = *new text::Rx("\\s*(aws|kubectl|eksctl|helm|terraform|docker|gh)\\s", 0);
    return rx;
}

bool oneOf(const std::string& tag, std::initializer_list<std::string_view> tags) {
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// The first rule whose content test and tag test both hold sets the tag.
std::string repairedTag(std::string tag, const std::string& body) {
    const bool hcl = hclBlock().search(body);
    if (manifestLine().search(body) && tag != "yaml") return "yaml";
    if (hcl && !oneOf(tag, {"hcl", "terraform"})) return "hcl";
    if (dockerfileHead().match(body) && fromLine().search(body) && tag != "dockerfile") return "dockerfile";
    // Deliberately wider than a body that begins with `terraform {`: any body
    // that holds an HCL block keeps its hcl or terraform tag, even when its
    // first line starts with a command word (a `terraform` or `provider` line,
    // say), because the verification must still check it as Terraform code.
    if (!hcl && commandHead().match(body) && !oneOf(tag, {"bash", "sh", "shell"})) return "bash";
    return tag;
}

std::string lastPiece(const std::string& word) { return word.substr(word.rfind('.') + 1); }

}  // namespace

const text::Rx& dotted() {
    static const text::Rx& rx = *new text::Rx("(?<![\\w.-])[a-z][a-z0-9-]*(?:\\.[a-z0-9-]+)+(?![\\w-])", 0);
    return rx;
}

std::string fixFences(std::string_view answer) {
    return fence().sub(answer, [](const text::RxMatch& m) {
        auto tag = m.group(1);
        auto body = m.group(2);
        if (!tag || !body) return m.text();
        return "```" + repairedTag(text::lower(*tag), *body) + "\n" + *body + "```";
    });
}

IdentifierFixes fixIdentifiers(std::string_view answer, std::string_view context, const KnownNames& names) {
    NameSet contextWords;
    for (auto& w : dotted().findAll(context)) contextWords.insert(std::move(w));

    std::set<std::string, decltype(&text::pyLess)> words(&text::pyLess);
    for (auto& w : dotted().findAll(answer)) words.insert(std::move(w));

    IdentifierFixes out{std::string(answer), {}};
    for (const auto& word : words) {
        NameSet candidates = contextWords;
        if (auto it = names.find(lastPiece(word)); it != names.end())
            candidates.insert(it->second.begin(), it->second.end());
        if (candidates.contains(word)) continue;

        const auto length = static_cast<int64_t>(text::scalarCount(word));
        std::vector<text::ScoredText> scored;
        for (const auto& c : candidates) {
            if (std::abs(static_cast<int64_t>(text::scalarCount(c)) - length) > 4) continue;
            scored.emplace_back(text::SequenceMatcher(word, c).ratio(), &c);
        }
        if (scored.empty()) continue;
        text::sortBestFirst(scored);
        if (scored[0].first >= 0.9 && (scored.size() == 1 || scored[0].first - scored[1].first > 0.02))
            out.replaced.emplace_back(word, *scored[0].second);
    }

    for (const auto& [word, name] : out.replaced) {
        text::Rx whole("(?<![\\w.-])" + text::Rx::escape(word) + "(?![\\w-])", 0);
        out.text = whole.sub(out.text, name);
    }
    return out;
}

}  // namespace ovrane::AnswerFixes
