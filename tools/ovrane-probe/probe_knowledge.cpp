// Probe operations of the knowledge store: open a folder, query terms, search.
#include "probe.h"

#include <map>

#include "ovrane/knowledge/infra_references.h"
#include "ovrane/knowledge/knowledge_base.h"
#include "folder_builder.h"

namespace ovrane::probe {
namespace {

using knowledge::KnowledgeBase;

// Gets the knowledge base for the request's "folder" from KnowledgeBase::shared. A text::Error is
// turned into a std::runtime_error that carries its description, so operations that call this need
// not know the library's error type.
std::shared_ptr<KnowledgeBase> openFolder(const json& r) {
    try {
        return KnowledgeBase::shared(field<std::string>(r, "folder"));
    } catch (const text::Error& e) {
        throw std::runtime_error(e.description());
    }
}

// Counts how often each name is used. A code is an index into names, and the result lists [name,
// count] pairs in the order of names, with unused names kept at 0. Names {"a", "b", "c"} with
// codes {2, 0, 2} give [["a", 1], ["b", 0], ["c", 2]].
template <typename Code>
json countsOf(const std::vector<std::string>& names, const std::vector<Code>& codes) {
    std::vector<size_t> counts(names.size(), 0);
    // Every code must be below names.size(), as the subscript does no bounds check of its own.
    for (Code c : codes) ++counts[c];
    json out = json::array();
    for (size_t i = 0; i < names.size(); ++i) out.push_back(json{names[i], counts[i]});
    return out;
}

// Reads the optional "filter" object. A member that is absent leaves its field as Filter's own
// default, so a request without a filter searches with a default Filter; a member of the wrong
// JSON type throws.
KnowledgeBase::Filter filterOf(const json& r) {
    KnowledgeBase::Filter f;
    if (!r.contains("filter")) return f;
    const json& j = r.at("filter");
    if (j.contains("domains")) f.domains = j.at("domains").get<std::vector<std::string>>();
    if (j.contains("kinds")) f.kinds = j.at("kinds").get<std::vector<std::string>>();
    if (j.contains("version")) f.version = j.at("version").get<std::string>();
    if (j.contains("keyPrefix")) f.keyPrefix = j.at("keyPrefix").get<std::string>();
    return f;
}

// Chooses the vector scores for a search in a fixed order: scores given in the request win, then
// "embed": true computes them from the question, else there are none. A request with both
// "queryScores" and "embed" uses the given scores and does not open the vector file.
std::optional<std::vector<float>> queryScoresOf(const json& r, const KnowledgeBase& kb) {
    if (r.contains("queryScores")) return r.at("queryScores").get<std::vector<float>>();
    if (!field<bool>(r, "embed", false)) return std::nullopt;
    // Checked before the index is opened, so a folder without vectors gives this message rather
    // than a file error.
    if (!kb.hasVectors()) throw std::invalid_argument("the folder has no vectors");
    // Opened here just for its dimension: the question must be embedded to the same length as the
    // stored vectors before kb can score it.
    knowledge::VectorIndex index(knowledge::KnowledgeFolder::vectorPath(kb.folder()).string());
    return kb.scores(knowledge::fixtures::hashEmbed(field<std::string>(r, "question"), index.dim()));
}

// One look-up of the reference builder by name, its arguments in order.
json referenceLookup(const knowledge::InfraReferences& refs, const std::string& name, const json& args) {
    // Reads one argument as text. at() throws when the list is too short, so a look-up with too
    // few arguments fails, while extra ones are ignored.
    auto text = [&](size_t i) { return args.at(i).get<std::string>(); };
    if (name == "awsCommands") return refs.awsCommands(text(0));
    if (name == "awsServices") return refs.awsServices(text(0));
    if (name == "k8sKinds") return refs.k8sKinds(text(0));
    // The whole list is the first argument, so the request nests it: "args": [["a", "b"]].
    if (name == "crdKinds") return refs.crdKinds(args.at(0).get<std::vector<std::string>>());
    if (name == "mentionedCrds") return refs.mentionedCrds(text(0));
    if (name == "tfEnums") return refs.tfEnums(text(0), text(1));
    // The items are structs, so they are written out member by member, unlike the other look-ups,
    // whose results convert to JSON directly.
    if (name == "cicdItems") {
        json out = json::array();
        for (const auto& item : refs.cicdItems(text(0))) out.push_back(json{{"kind", item.kind}, {"name", item.name}});
        return out;
    }
    throw std::invalid_argument("unknown lookup: " + name);
}

const Registrar knowledgeOps[] = {
    {"kb.open",
     [](const json& r) -> json {
         auto kb = openFolder(r);
         // Each names list must be paired with the code list of the same kind, since countsOf uses
         // the codes as indexes into the names.
         return json{{"folder", kb->folder().string()},
                     {"built", kb->built()},
                     {"chunkCount", kb->chunkCount()},
                     {"hasVectors", kb->hasVectors()},
                     {"domains", countsOf(kb->domainNames(), kb->domainCode())},
                     {"kinds", countsOf(kb->kindNames(), kb->kindCode())},
                     {"versions", countsOf(kb->versionNames(), kb->versionCode())}};
     }},
    {"kb.queryTerms",
     [](const json& r) -> json {
         // Both term functions are static, so this operation needs no folder.
         auto terms = KnowledgeBase::queryTerms(field<std::string>(r, "question"));
         auto idents = KnowledgeBase::identifierTerms(terms);
         // With no terms both expressions are null and matchExpression is not called. When there
         // are terms but no identifiers among them, identMatch falls back to all the terms, so it
         // is not built from an empty list.
         return json{{"terms", terms},
                     {"identifierTerms", idents},
                     {"textMatch", terms.empty() ? json(nullptr) : json(KnowledgeBase::matchExpression(terms, "title text"))},
                     {"identMatch", terms.empty() ? json(nullptr)
                                                  : json(KnowledgeBase::matchExpression(idents.empty() ? terms : idents,
                                                                                        "key idents"))}};
     }},
    {"kb.search",
     [](const json& r) -> json {
         auto kb = openFolder(r);
         // Without "k" and "n" the search runs with 10 and 150. The local kb keeps the base alive
         // while queryScoresOf reads from it.
         auto hits = kb->search(field<std::string>(r, "question"), field<int64_t>(r, "k", 10), filterOf(r),
                                field<int64_t>(r, "n", 150), queryScoresOf(r, *kb));
         json out = json::array();
         for (const auto& h : hits)
             out.push_back(json{{"id", h.id},         {"domain", h.domain}, {"kind", h.kind},   {"key", h.key},
                                {"version", h.version}, {"title", h.title},   {"text", h.text},   {"source", h.source},
                                {"score", h.score},   {"sim", h.sim}});
         return out;
     }},
    {"refs.lookup",
     [](const json& r) -> json {
         knowledge::InfraReferences refs(openFolder(r));
         // Missing "args" become an empty list, so a known look-up then throws on its first
         // argument and an unknown one still reports its name.
         return referenceLookup(refs, field<std::string>(r, "lookup"), r.contains("args") ? r.at("args") : json::array());
     }},
    {"refs.context",
     [](const json& r) -> json {
         // The domain is settled before the folder is opened, so an unknown domain is reported
         // even when the folder is bad as well.
         auto domain = InfraDomain::fromRaw(field<std::string>(r, "domain"));
         if (!domain) throw std::invalid_argument("unknown domain");
         // A plan given as a list of texts is passed as the model's reply: that list as JSON.
         std::optional<std::string> plan;
         // An absent plan and a null one both leave plan empty.
         if (r.contains("plan") && !r.at("plan").is_null()) plan = r.at("plan").dump();
         knowledge::InfraReferences refs(openFolder(r));
         auto context = refs.context(field<std::string>(r, "question"), *domain, plan,
                                     field<int64_t>(r, "limit", knowledge::InfraReferences::defaultBudget));
         json sources = json::array();
         for (const auto& s : context.sources) sources.push_back(json{{"title", s.title}, {"detail", s.detail}});
         return json{{"text", context.text}, {"sources", sources}};
     }},
    {"refs.awsHint",
     [](const json& r) -> json {
         knowledge::InfraReferences refs(openFolder(r));
         // "words" is required: at() throws when it is missing.
         return refs.awsHint(r.at("words").get<std::vector<std::string>>());
     }},
};

}  // namespace
}  // namespace ovrane::probe
