// The reference builder of one answer: the name catalogs of a knowledge base
// (real AWS CLI commands and services, Terraform types, Kubernetes kinds and
// CRDs, CI/CD actions and commands), the look-ups from a lookup plan to those
// names, the AWS command hints of the verification, and the reference context
// of a question: sections offered to a character budget, with their sources.
//
// Threads: one object serves one answer and is used by one thread at a time
// (its score cache and embedder switch have no lock). Many objects may share a
// KnowledgeBase; the catalogs live in its cache and are built once per base.
// Blocking and errors: every look-up blocks on the database and the embedder.
// Nothing throws but cancellation: once the stop token is stopped, the next
// search or embedding throws Cancelled. Failing statements give fewer results;
// a failing embedder switches dense search off for this object only.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ovrane/kit/answer/infra_domain.h"
#include "ovrane/kit/answer/source.h"
#include "ovrane/knowledge/knowledge_base.h"

namespace ovrane::text {
class Rx;
}

namespace ovrane::knowledge {

class InfraReferences {
public:
    // Thrown when the answer is cancelled. Not an error: the caller ends quietly.
    class Cancelled : public std::exception {
    public:
        const char* what() const noexcept override { return "cancelled"; }
    };

    // Embeds one query text for the vector ranking. It may block and may throw;
    // a throw while the stop token is stopped counts as cancellation.
    using Embed = std::function<std::vector<float>(const std::string& text)>;

    // The character budget the answer pipeline passes for every answer.
    static constexpr int64_t defaultBudget = 9000;

    // The texts of one context run within a character allowance (Unicode
    // scalars), in the order accepted, with a source per keyed text. Used by one
    // run on one thread.
    class Budget {
    public:
        explicit Budget(int64_t limit) : limit_(limit) {}
        // Offers a text; true when accepted. Refused: an empty text, a key already
        // accepted, or a text after which the used count would pass share × limit.
        bool add(const std::string& text, const std::optional<std::string>& key, double share);

        const std::vector<std::string>& parts() const { return parts_; }
        int64_t used() const { return used_; }
        int64_t limit() const { return limit_; }
        const std::vector<std::string>& keyOrder() const { return keyOrder_; }
        const std::vector<Source>& sources() const { return sources_; }
        const std::string& section() const { return section_; }

    private:
        std::vector<std::string> parts_;
        int64_t used_ = 0;
        int64_t limit_;
        std::unordered_set<std::string> keys_;
        std::vector<std::string> keyOrder_;
        std::vector<Source> sources_;
        std::string section_;
    };

    // AWS CLI commands, Terraform types and Kubernetes kinds of a knowledge base.
    struct Names {
        std::vector<std::string> awsCommands;  // row order, repeats kept
        std::unordered_set<std::string> awsCommandSet;
        std::vector<std::string> tf;
        std::unordered_set<std::string> tfSet;
        // Last word of a kind name, lower-cased -> the full names (code-point order).
        std::map<std::string, std::set<std::string>> k8sKind;
        // Derived for awsCommands: service (second word) -> (operation words from
        // the third on, joined; the command), command order.
        std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>> awsCommandsByService;
    };

    // (key, service name): each service under its name and its alias.
    using ServiceNames = std::vector<std::pair<std::string, std::string>>;

    // Actions, gh and docker commands and Dockerfile instructions.
    struct CicdNames {
        std::unordered_map<std::string, std::string> ghAction;  // lower-cased -> as stored
        std::vector<std::string> cmd;
        std::unordered_set<std::string> cmdSet;
        std::unordered_set<std::string> dockerfileInstruction;
    };

    // The CRD names (kinds of version "crd"), row order, and an index of their
    // kind words for mentionedCrds.
    struct CrdNames {
        std::vector<std::string> names;
        std::vector<std::string> kindWords;  // per name: its last word
        // Kind words of word characters only, lower-cased, are looked up among the
        // question's words; any other kind word keeps its own compiled pattern.
        std::vector<std::shared_ptr<const text::Rx>> patterns;  // per name; null when indexed
    };

    struct CicdItem {
        std::string kind;
        std::string name;
        friend bool operator==(const CicdItem&, const CicdItem&) = default;
    };

    struct Context {
        std::string text;
        std::vector<Source> sources;
    };

    // Without vectors in kb, or with INFRA_NO_DENSE=1 in the environment, the
    // embedder is dropped and every search runs on the full-text rankings alone.
    // `stop` cancels this object's look-ups.
    explicit InfraReferences(std::shared_ptr<const KnowledgeBase> kb, Embed embed = {}, std::stop_token stop = {});

    const KnowledgeBase& kb() const { return *kb_; }
    bool hasEmbedder() const { return static_cast<bool>(embed_); }

    // --- name catalogs: built once per knowledge base (a catalog whose
    // statement failed is returned but not kept, so the next use tries again)

    std::shared_ptr<const Names> names() const;
    std::shared_ptr<const ServiceNames> awsServiceNames() const;
    std::shared_ptr<const CicdNames> cicdNames() const;
    std::shared_ptr<const CrdNames> crdNames() const;
    // Builds all four ahead of the first question.
    static void warmUp(std::shared_ptr<const KnowledgeBase> kb);

    // --- look-ups from plan items and questions to real names

    // Real AWS CLI command names for a command text or plan item (at most 3).
    std::vector<std::string> awsCommands(const std::string& text) const;
    // The AWS service names a question mentions, in catalog order.
    std::vector<std::string> awsServices(const std::string& question) const;
    // The full Kubernetes kind names for an item's kind word, sorted.
    std::vector<std::string> k8sKinds(const std::string& item) const;
    // The actions, commands or Dockerfile instruction a plan item names.
    std::vector<CicdItem> cicdItems(const std::string& item) const;
    // The given kinds that are CRDs, in order.
    std::vector<std::string> crdKinds(const std::vector<std::string>& kinds) const;
    // The CRD names whose kind word the question mentions as a word, which may
    // end where Hangul begins ("NodePool을"), stable over beta.
    std::vector<std::string> mentionedCrds(const std::string& question) const;

    // --- searches (throw Cancelled only)

    // The vector scores of a text: embedded at most once per object while they
    // can be computed; none without an embedder.
    std::optional<std::vector<float>> queryScores(const std::string& text);
    std::vector<KBHit> hits(const std::string& query, int64_t k, const std::string& domain,
                            const std::vector<std::string>& kinds, const std::optional<std::string>& version = {},
                            const std::optional<std::string>& keyPrefix = {});
    // EKS documents for an EKS question, into the caller's current section.
    void eksDocs(Budget& budget, const std::string& question, const std::vector<std::string>& kinds, int64_t k,
                 double share);
    // Korean AWS documents at or above a similarity, under "[AWS 문서]".
    void awsDocs(Budget& budget, const std::string& question, int64_t k, double share, double minSim);
    // "argument: v1|v2" lines of a Terraform type from its same-as AWS commands.
    std::vector<std::string> tfEnums(const std::string& type, const std::string& schema) const;
    // Throws Cancelled when the stop token is stopped.
    void checkCancelled() const;

    // --- reference contexts

    // The reference text (accepted sections joined by blank lines) and its
    // sources (first per title) for a question in a domain, within `limit`
    // characters; `plan` is the model's raw lookup-plan reply. Throws Cancelled only.
    Context context(const std::string& question, InfraDomain domain, const std::optional<std::string>& plan,
                    int64_t limit = defaultBudget);
    // The CI/CD sections of a context, into its budget.
    void cicdSection(Budget& budget, const std::string& question, const std::vector<std::string>& plan);
    // Question patterns and the action each suggests, in the order they are tried.
    static const std::vector<std::pair<const text::Rx*, std::string>>& actionHints();

    // --- AWS command hints

    // " 비슷한 실제 명령: ..." or " 이 명령의 실제 옵션: ..." for the words of one
    // AWS CLI command line; empty when there is nothing to say.
    std::string awsHint(const std::vector<std::string>& words) const;

    // --- shared constants

    static const std::string& domainIntro(InfraDomain domain);
    static const text::Rx& eksTopic();
    static const text::Rx& moduleTopic();
    static const text::Rx& tfBlockTopic();
    static const text::Rx& actionsTopic();
    static const text::Rx& ghTopic();
    static const text::Rx& dockerfileTopic();
    static const text::Rx& composeTopic();
    static const text::Rx& dockerCliTopic();

    // Sources as shown with the answer: a bracketed title becomes its name with
    // the rest as detail; one source per title.
    static std::vector<Source> displaySources(const std::vector<Source>& sources);

private:
    void terraformSection(Budget& budget, const std::string& question, const std::vector<std::string>& plan);
    void k8sSection(Budget& budget, const std::string& question, const std::vector<std::string>& plan);
    void awscliSection(Budget& budget, const std::string& question, const std::vector<std::string>& plan);
    // The Terraform usage example of a type, "title\ntext" with the text cut to 1300.
    std::optional<std::string> exampleText(const std::string& type) const;

    std::shared_ptr<const KnowledgeBase> kb_;
    Embed embed_;
    std::stop_token stop_;
    std::unordered_map<std::string, std::vector<float>> scoreCache_;
};

}  // namespace ovrane::knowledge
