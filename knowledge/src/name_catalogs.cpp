// The name catalogs of a knowledge base and the look-ups that map plan items
// and questions onto them.
#include <algorithm>

#include "ovrane/kit/text/ordered_json.h"
#include "ovrane/kit/text/py_text.h"
#include "ovrane/kit/text/rx.h"
#include "ovrane/kit/text/sequence_matcher.h"
#include "ovrane/kit/text/text.h"
#include "ovrane/knowledge/infra_references.h"
#include "references_detail.h"

#include <unicode/uscript.h>

namespace ovrane::knowledge {

namespace {

// A catalog from the knowledge base's cache, else built by `build` and kept.
// `build` clears its flag when a statement failed: such a catalog is returned
// but not kept, so a passing lock or read error does not empty it for good.
template <typename T, typename Build>
std::shared_ptr<const T> catalog(const KnowledgeBase& kb, const std::string& key, Build&& build) {
    if (auto hit = kb.cachedEntry<T>(key)) return hit;
    bool complete = true;
    auto value = std::make_shared<const T>(build(complete));
    if (complete) kb.storeEntry<T>(key, value);
    return value;
}

// Runs a catalog statement; a failure keeps the rows read so far and clears
// `complete`.
void readRows(const KnowledgeBase& kb, const std::string& sql, bool& complete, const SQLiteDB::RowHandler& body) {
    try {
        kb.db().forEach(sql, {}, body);
    } catch (const SQLiteDB::Failure&) {
        complete = false;
    }
}

std::string column(const SQLiteDB::Row& row, size_t i) { return i < row.size() ? row[i].textValue() : std::string(); }

// The last blank-separated word, or the whole text when it has none.
std::string lastWord(const std::string& s) {
    auto words = text::pyWords(s);
    return words.empty() ? s : words.back();
}

const text::Rx& whiteRuns() {
    static const text::Rx* const rx = new text::Rx(R"(\s+)", 0);
    return *rx;
}

// Whitespace and line ends off both ends, inner runs of white space as one blank.
std::string collapsed(std::string_view s) {
    return whiteRuns().sub(text::trimWhiteSpaceAndLineEnds(s), " ");
}

bool isAsciiWordByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isAsciiWord(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return isAsciiWordByte(c); });
}

// Scalars whose full case folding is plain ASCII: a question holding one may
// match an ASCII kind word case-insensitively without holding its letters.
bool foldsIntoAscii(std::string_view question) {
    size_t i = 0;
    while (i < question.size()) {
        if (static_cast<unsigned char>(question[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t c = text::decodeNext(question, i);
        if (c == 0x212A || c == 0x212B || c == 0x017F || c == 0x00DF || c == 0x1E9E || c == 0x0130 ||
            (c >= 0xFB00 && c <= 0xFB06))
            return true;
    }
    return false;
}

// The pattern of a kind word in a question: a whole word, which may end where
// Hangul begins ("NodePool을").
text::Rx kindWordPattern(std::string_view word) {
    return text::Rx::i("\\b" + text::Rx::escape(word) + std::string(latinWordEnd));
}

// For each maximal run of ICU word characters in the question, lower-cased, its
// ASCII start when that is the whole run or Hangul follows it: an ASCII kind
// word matches kindWordPattern exactly when it equals one of them, ignoring case.
std::unordered_set<std::string> asciiWordRuns(std::string_view question) {
    static const text::Rx* const words = new text::Rx(R"(\w+)", 0);
    std::unordered_set<std::string> runs;
    for (auto& run : words->findAll(question)) {
        size_t ascii = 0;
        while (ascii < run.size() && static_cast<unsigned char>(run[ascii]) < 0x80) ++ascii;
        if (ascii == 0) continue;
        if (ascii < run.size()) {
            size_t at = ascii;
            UErrorCode status = U_ZERO_ERROR;
            if (uscript_getScript(static_cast<UChar32>(text::decodeNext(run, at)), &status) != USCRIPT_HANGUL) continue;
            run.resize(ascii);
        }
        runs.insert(text::lower(run));
    }
    return runs;
}

}  // namespace

std::shared_ptr<const InfraReferences::Names> InfraReferences::names() const {
    return catalog<Names>(*kb_, "names", [this](bool& complete) {
        Names names;
        readRows(*kb_, "select type, name from entities", complete, [&](const SQLiteDB::Row& row) {
            const std::string type = column(row, 0);
            std::string name = column(row, 1);
            if (type == "aws_command") {
                names.awsCommands.push_back(std::move(name));
            } else if (type.starts_with("tf_")) {
                names.tf.push_back(std::move(name));
            } else if (type == "k8s_kind") {
                names.k8sKind[text::lower(lastWord(name))].insert(std::move(name));
            }
        });
        names.awsCommandSet.insert(names.awsCommands.begin(), names.awsCommands.end());
        names.tfSet.insert(names.tf.begin(), names.tf.end());
        for (const auto& command : names.awsCommands) {
            auto words = text::pyWords(command);
            if (words.size() < 2) continue;
            names.awsCommandsByService[words[1]].emplace_back(joined(words, " ", 2), command);
        }
        return names;
    });
}

std::shared_ptr<const InfraReferences::ServiceNames> InfraReferences::awsServiceNames() const {
    return catalog<ServiceNames>(*kb_, "services", [this](bool& complete) {
        static const text::Rx* const vendorWords = new text::Rx(R"(\b(Amazon|AWS|Service|Services)\b)", 0);
        ServiceNames pairs;
        std::unordered_map<std::string, size_t> position;
        auto record = [&](std::string key, const std::string& name) {
            auto [it, inserted] = position.try_emplace(key, pairs.size());
            if (inserted)
                pairs.emplace_back(std::move(key), name);
            else
                pairs[it->second].second = name;  // a repeated key takes the later service
        };
        readRows(*kb_, "select name, data from entities where type = 'aws_service'", complete,
                 [&](const SQLiteDB::Row& row) {
                     const std::string name = column(row, 0);
                     record(name, name);
                     std::string fullName;
                     if (auto data = text::OrderedJSON::parse(column(row, 1)))
                         if (const auto* member = (*data)["full_name"])
                             fullName = member->string().value_or("");
                     std::string alias(text::trimWhiteSpaceAndLineEnds(vendorWords->sub(fullName, "")));
                     if (!alias.empty()) record(whiteRuns().sub(text::lower(alias), ""), name);
                 });
        return pairs;
    });
}

std::shared_ptr<const InfraReferences::CicdNames> InfraReferences::cicdNames() const {
    return catalog<CicdNames>(*kb_, "cicd", [this](bool& complete) {
        CicdNames names;
        readRows(*kb_, "select type, name from entities where domain='cicd'", complete, [&](const SQLiteDB::Row& row) {
            const std::string type = column(row, 0);
            std::string name = column(row, 1);
            if (type == "gh_action") {
                names.ghAction[text::lower(name)] = std::move(name);
            } else if (type == "gh_command" || type == "docker_command") {
                names.cmd.push_back(std::move(name));
            } else if (type == "dockerfile_instruction") {
                names.dockerfileInstruction.insert(std::move(name));
            }
        });
        names.cmdSet.insert(names.cmd.begin(), names.cmd.end());
        return names;
    });
}

std::shared_ptr<const InfraReferences::CrdNames> InfraReferences::crdNames() const {
    return catalog<CrdNames>(*kb_, "crds", [this](bool& complete) {
        CrdNames crds;
        readRows(*kb_, "select name from entities where type='k8s_kind' and version='crd'", complete,
                 [&](const SQLiteDB::Row& row) {
                     if (row.empty() || row[0].kind() == SQLiteDB::Value::Kind::null) return;
                     crds.names.push_back(row[0].textValue());
                 });
        // Each pattern is compiled here, once per catalog, not once per question.
        for (const auto& name : crds.names) {
            std::string word = lastWord(name);
            crds.patterns.push_back(isAsciiWord(word)
                                        ? nullptr
                                        : std::make_shared<const text::Rx>(kindWordPattern(word)));
            crds.kindWords.push_back(std::move(word));
        }
        return crds;
    });
}

void InfraReferences::warmUp(std::shared_ptr<const KnowledgeBase> kb) {
    InfraReferences references(std::move(kb));
    references.names();
    references.awsServiceNames();
    references.cicdNames();
    references.crdNames();
}

std::vector<std::string> InfraReferences::awsCommands(const std::string& text) const {
    static const text::Rx* const optionStart = new text::Rx(R"( (?=-)| \||\\)", 0);
    std::string c = collapsed(text);
    if (!c.starts_with("aws ")) c = "aws " + c;
    c = std::string(text::trimWhiteSpaceAndLineEnds(optionStart->beforeFirstMatch(c)));
    auto catalog = names();
    if (catalog->awsCommandSet.contains(c)) return {c};
    auto words = text::pyWords(c);
    if (words.size() < 3) return {};
    std::vector<std::string> candidates;
    std::unordered_map<std::string, std::string> commandOf;  // rest -> the last command with it
    if (auto it = catalog->awsCommandsByService.find(words[1]); it != catalog->awsCommandsByService.end()) {
        for (const auto& [rest, command] : it->second) {
            auto [at, inserted] = commandOf.insert_or_assign(rest, command);
            if (inserted) candidates.push_back(rest);
        }
    }
    std::vector<std::string> found;
    for (const auto& rest : text::closeMatches(joined(words, " ", 2), candidates, 3, 0.5)) found.push_back(commandOf[rest]);
    return found;
}

std::vector<std::string> InfraReferences::awsServices(const std::string& question) const {
    const std::string lowered = text::lower(question);
    const std::string compact = whiteRuns().sub(lowered, "");
    // "(?<![a-z0-9])key(?![a-z0-9])", byte-wise: no byte of a non-ASCII scalar is
    // an ASCII letter or digit, so the neighbouring byte decides.
    auto standsAlone = [&](const std::string& key) {
        auto isAlnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
        for (size_t at = lowered.find(key); at != std::string::npos; at = lowered.find(key, at + 1)) {
            bool before = at > 0 && isAlnum(lowered[at - 1]);
            bool after = at + key.size() < lowered.size() && isAlnum(lowered[at + key.size()]);
            if (!before && !after) return true;
        }
        return false;
    };
    std::vector<std::string> found;
    for (const auto& [key, name] : *awsServiceNames()) {
        const size_t length = text::pyCount(key);
        if (length < 3) continue;
        bool matched = length >= 5 ? compact.find(key) != std::string::npos : standsAlone(key);
        if (matched && std::find(found.begin(), found.end(), name) == found.end()) found.push_back(name);
    }
    return found;
}

std::vector<std::string> InfraReferences::k8sKinds(const std::string& item) const {
    size_t slash = item.rfind('/');
    auto words = text::pyWords(slash == std::string::npos ? item : item.substr(slash + 1));
    if (words.empty()) return {};
    auto catalog = names();
    auto it = catalog->k8sKind.find(text::lower(words.back()));
    if (it == catalog->k8sKind.end()) return {};
    // std::string compares bytes as unsigned: UTF-8 byte order is code-point order.
    return {it->second.begin(), it->second.end()};
}

std::vector<InfraReferences::CicdItem> InfraReferences::cicdItems(const std::string& item) const {
    static const text::Rx* const action = new text::Rx(R"(([\w.-]+/[\w.-]+)(?:@\S+)?$)", 0);
    static const text::Rx* const commandLine = new text::Rx("(gh|docker) ", 0);
    static const text::Rx* const optionStart = new text::Rx(" (?=-)", 0);
    auto kindOf = [](const std::string& command) {
        return std::string(command.starts_with("gh ") ? "gh_command" : "docker_command");
    };
    // Blanks inside the backticks stay (as one blank): only the ends were trimmed.
    std::string m = whiteRuns().sub(
        text::trimIf(text::trimWhiteSpaceAndLineEnds(item), [](char32_t c) { return c == '`'; }), " ");
    auto catalog = cicdNames();
    if (auto found = action->at(m)) {
        auto it = catalog->ghAction.find(text::lower(*found->group(1)));
        if (it != catalog->ghAction.end()) return {{"gha_action", it->second}};
    }
    if (commandLine->match(m)) {
        auto words = text::pyWords(optionStart->beforeFirstMatch(m));
        for (size_t d = words.size(); d >= 2; --d) {
            std::string prefix = joined(words, " ", 0, d);
            if (catalog->cmdSet.contains(prefix)) return {{kindOf(prefix), prefix}};
        }
        const std::string tool = words.empty() ? std::string() : words[0];
        std::vector<std::string> candidates;
        for (const auto& command : catalog->cmd) {
            auto commandWords = text::pyWords(command);
            if (!commandWords.empty() && commandWords[0] == tool) candidates.push_back(command);
        }
        std::vector<CicdItem> items;
        for (auto& command : text::closeMatches(joined(words, " "), candidates, 2, 0.7)) items.push_back({kindOf(command), command});
        return items;
    }
    std::string instruction = text::upper(m);
    if (catalog->dockerfileInstruction.contains(instruction)) return {{"dockerfile_ref", instruction}};
    return {};
}

std::vector<std::string> InfraReferences::crdKinds(const std::vector<std::string>& kinds) const {
    std::vector<std::string> crds;
    for (const auto& kind : kinds)
        if (!kb_->strings("select name from entities where type='k8s_kind' and name=? and version='crd' limit 1", {kind})
                 .empty())
            crds.push_back(kind);
    return crds;
}

std::vector<std::string> InfraReferences::mentionedCrds(const std::string& question) const {
    auto catalog = crdNames();
    // Word index for ASCII kind words, unless the question holds a scalar that
    // folds into ASCII; then every name takes its own pattern.
    const bool indexed = !foldsIntoAscii(question);
    std::unordered_set<std::string> runs;
    if (indexed) runs = asciiWordRuns(question);
    std::vector<std::string> order;                      // kind words, first recorded first
    std::unordered_map<std::string, std::string> chosen;  // kind word -> its name
    for (size_t i = 0; i < catalog->names.size(); ++i) {
        const std::string& name = catalog->names[i];
        const std::string& word = catalog->kindWords[i];
        bool mentioned = false;
        if (catalog->patterns[i])
            mentioned = catalog->patterns[i]->search(question);
        else if (indexed)
            mentioned = runs.contains(text::lower(word));
        else
            mentioned = kindWordPattern(word).search(question);
        if (!mentioned) continue;
        bool prerelease = name.find("beta") != std::string::npos || name.find("alpha") != std::string::npos;
        auto [it, fresh] = chosen.try_emplace(word, name);
        if (fresh) order.push_back(word);
        else if (!prerelease) it->second = name;
    }
    std::vector<std::string> found;
    for (const auto& word : order) found.push_back(chosen[word]);
    return found;
}

}  // namespace ovrane::knowledge
