// The references object: its embedder and score cache, the searches the
// domain contexts share, the Terraform allowed values, and the constants
// (domain introductions, topic patterns).
#include "ovrane/knowledge/infra_references.h"

#include <limits>

#include "ovrane/kit/system/platform.h"
#include "ovrane/kit/text/ordered_json.h"
#include "ovrane/kit/text/py_text.h"
#include "ovrane/kit/text/rx.h"
#include "references_detail.h"

namespace ovrane::knowledge {

// Supplies what the domain sections share: pattern rewriting, topic patterns, introductions,
// allowed values and searches over the knowledge base. A search goes from hits to queryScores,
// which embeds the text or reuses cached scores, and then to the knowledge base with a filter;
// without an embedder it still runs, only without scores. The embedder and the score cache belong
// to the object and change during searches without a lock, so calls on one object must not
// overlap. Cancellation surfaces as a Cancelled exception from any search. Topic patterns pass
// through the rewriting here before they are compiled.
std::string latinWordEnds(std::string_view pattern) {
    std::string out;
    out.reserve(pattern.size());
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '\\' || i + 1 == pattern.size()) {
            out += pattern[i];
            continue;
        }
        // An escape: \b after the end of a Latin word, or kept as written.
        const char before = i > 0 ? pattern[i - 1] : '\0';
        // A closing parenthesis or question mark counts as a word end too, for patterns such as
        // "(import|moved)\b" and "profiles?\b". In "\baws\b" the first \b has nothing before it
        // and stays, while the second follows "s" and is replaced.
        const bool wordEnd = (before >= 'A' && before <= 'Z') || (before >= 'a' && before <= 'z') ||
                             (before >= '0' && before <= '9') || before == ')' || before == '?';
        if (pattern[i + 1] == 'b' && wordEnd)
            out += latinWordEnd;
        else
            out.append(pattern.substr(i, 2));
        // Consumes the escaped character together with its backslash, so in an escaped backslash
        // followed by "b" the "b" is not taken for a boundary.
        ++i;
    }
    return out;
}

namespace {

// A topic pattern kept for the life of the process (never destroyed, so a
// look-up still running while the process exits finds it intact); its Latin
// words may end where Hangul begins.
const text::Rx& immortal(const char* pattern, bool caseInsensitive) {
    const std::string read = latinWordEnds(pattern);
    // Each call allocates a new pattern, so callers must keep the reference in a function-local
    // static, as the topic functions below do.
    return *new text::Rx(caseInsensitive ? text::Rx::i(read) : text::Rx(read, 0));
}

KnowledgeBase::Filter filterOf(const std::string& domain, const std::vector<std::string>& kinds,
                               const std::optional<std::string>& version, const std::optional<std::string>& keyPrefix) {
    KnowledgeBase::Filter filter;
    filter.domains = std::vector<std::string>{domain};
    filter.kinds = kinds;
    filter.version = version;
    filter.keyPrefix = keyPrefix;
    return filter;
}

}  // namespace

InfraReferences::InfraReferences(std::shared_ptr<const KnowledgeBase> kb, Embed embed, std::stop_token stop)
    : kb_(std::move(kb)), stop_(std::move(stop)) {
    // Read at every construction, so the switch can change while the program runs.
    const bool noDense = sys::Platform::environment("INFRA_NO_DENSE") == std::optional<std::string>("1");
    // Leaving embed_ empty is what turns dense search off: queryScores then returns nothing. Only
    // the exact value "1" does this; "0" or "true" leaves it on.
    if (kb_->hasVectors() && !noDense) embed_ = std::move(embed);
}

void InfraReferences::checkCancelled() const {
    if (stop_.stop_requested()) throw Cancelled();
}

// Returns no scores when dense search is off or embedding fails, and callers must accept that.
// Each way out checks for cancellation, so even a run of cached look-ups stops promptly.
std::optional<std::vector<float>> InfraReferences::queryScores(const std::string& text) {
    if (!embed_) {
        checkCancelled();
        return std::nullopt;
    }
    // Reached only while an embedder is set, so after a failure even texts scored earlier get no
    // scores.
    if (auto it = scoreCache_.find(text); it != scoreCache_.end()) {
        checkCancelled();
        return it->second;
    }
    std::vector<float> embedding;
    try {
        embedding = embed_(text);
    } catch (const Cancelled&) {
        // Must come before the catch-all, which would otherwise treat a cancellation as a broken
        // embedder.
        throw;
    } catch (...) {
        // A failure while the answer is being cancelled is the cancellation.
        checkCancelled();
        // Any other failure turns dense search off for this object, silently.
        embed_ = nullptr;
        return std::nullopt;
    }
    // Checked again before scoring, since a stop may have been requested while the embedding was
    // computed.
    checkCancelled();
    auto scores = kb_->scores(embedding);
    if (scores)
        scoreCache_[text] = *scores;
    else
        scoreCache_.erase(text);  // a wrong length: embed again next time
    return scores;
}

std::vector<KBHit> InfraReferences::hits(const std::string& query, int64_t k, const std::string& domain,
                                         const std::vector<std::string>& kinds,
                                         const std::optional<std::string>& version,
                                         const std::optional<std::string>& keyPrefix) {
    auto scores = queryScores(query);
    return kb_->search(query, k, filterOf(domain, kinds, version, keyPrefix), 150, scores);
}

// Adds no heading, so callers write their own first; a question outside EKS returns before any
// search is made.
void InfraReferences::eksDocs(Budget& budget, const std::string& question, const std::vector<std::string>& kinds,
                              int64_t k, double share) {
    if (!eksTopic().search(question)) return;
    for (const auto& hit : hits(question, k, "eks", kinds))
        budget.add(hit.title + "\n" + text::py(hit.text, 900), hit.key + hit.title, share);
}

void InfraReferences::awsDocs(Budget& budget, const std::string& question, int64_t k, double share, double minSim) {
    int64_t wanted = 0;
    // Two spare hits make up for those dropped by the similarity limit: with k = 1, three are
    // requested, and similarities 0.4, 0.7, 0.6 against 0.5 keep only the 0.7. Near the top of the
    // range the sum is capped, since signed overflow is undefined.
    if (__builtin_add_overflow(k, int64_t{2}, &wanted)) wanted = std::numeric_limits<int64_t>::max();
    std::vector<KBHit> kept;
    for (auto& hit : hits(question, wanted, "awsdoc", {"aws_doc_ko"}))
        if (minSim <= hit.sim && static_cast<int64_t>(kept.size()) < k) kept.push_back(std::move(hit));
    // The heading is added only once something is kept, so it never stands over an empty block.
    if (kept.empty()) return;
    budget.add("[AWS 문서]", std::nullopt, 1.0);
    for (const auto& hit : kept)
        budget.add(hit.title + "\n" + text::py(hit.text, 900), "awsdoc:" + hit.key + hit.title, share);
}

// Collects allowed values from the AWS CLI commands linked to the type, in either direction of the
// relation. An empty schema matches no argument and gives no lines, and the Terraform section then
// omits the block.
std::vector<std::string> InfraReferences::tfEnums(const std::string& type, const std::string& schema) const {
    std::vector<std::string> lines;
    auto related = kb_->strings(
        "select dst from relations where rel='same_as' and src=? union "
        "select src from relations where rel='same_as' and dst=?",
        {type, type});
    for (const auto& name : related) {
        auto words = text::pyWords(name);
        // Only commands whose last word starts with "create-" or "put-" are read; a related
        // "delete-" or "describe-" command is passed over.
        if (words.empty() || !(words.back().starts_with("create-") || words.back().starts_with("put-"))) continue;
        auto data = kb_->strings("select data from entities where type='aws_command' and name=? limit 1", {name});
        if (data.empty()) continue;
        auto json = text::OrderedJSON::parse(data.front());
        if (!json) continue;
        const text::OrderedJSON* enums = (*json)["enums"];
        if (!enums || enums->pairs().empty()) continue;
        for (const auto& [option, values] : enums->pairs()) {
            // CLI options use hyphens where Terraform arguments use underscores: "volume-type"
            // becomes "volume_type". As an underscore is a word character, an option "type" is not
            // found inside "volume_type (".
            std::string argument = option;
            std::replace(argument.begin(), argument.end(), '-', '_');
            // Data-built: the argument as a whole word followed by " (", as the
            // schema text lists its arguments.
            if (!text::Rx("\\b" + text::Rx::escape(argument) + " \\(", 0).search(schema)) continue;
            // The first command to give an argument wins. The colon keeps "type" from being
            // confused with "type_name".
            const std::string head = argument + ":";
            if (std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(head); }))
                continue;
            std::string line = argument + ": ";
            // Values gp2 and gp3 give "volume_type: gp2|gp3"; a value that is not an array leaves
            // only the name and colon.
            if (const auto* elements = values.array())
                for (size_t i = 0; i < elements->size(); ++i) {
                    if (i) line += '|';
                    line += (*elements)[i].pythonString();
                }
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

// The texts refer to block headings by name, and the Kubernetes one states the version its section
// queries, so a change there must be repeated here. The array order must match the indexes in the
// switch.
const std::string& InfraReferences::domainIntro(InfraDomain domain) {
    static const auto* const intros = new std::array<std::string, 4>{
        "아래 [스키마]는 hashicorp/aws 6.68.0의 실제 인수 목록이다. '사용 중단' 인수는 쓰지 말고, 없는 인수는 만들지 "
        "않는다. '쓰기 전용' 인수는 값이 state에 저장되지 않는다.",
        "아래 [스키마]는 Kubernetes 1.34 OpenAPI와 설치된 CRD(Karpenter v1, AWS Load Balancer Controller, eksctl)의 "
        "실제 필드다. apiVersion, 필드 이름, 허용 값은 여기에 맞춘다.",
        "아래 [명령]은 설치된 AWS CLI v2에서 뽑은 실제 명령과 옵션이다. 여기 없는 명령·옵션 이름은 존재하지 않을 수 "
        "있으니 이 이름을 그대로 쓴다.",
        "아래 [문법]은 GitHub Actions 워크플로·Compose 스키마의 실제 키, [액션]은 각 액션의 실제 입력(with)과 최신 "
        "버전, [명령]은 설치된 gh·docker CLI의 실제 명령과 옵션, [Dockerfile]은 공식 레퍼런스다. 여기 없는 키·입력·"
        "옵션은 만들지 말고, 액션은 여기 적힌 메이저 버전(@vN)을 쓴다. AWS 인증은 저장된 키 대신 OIDC(id-token: write, "
        "role-to-assume)를 쓴다. Compose 파일에는 사용 중단된 최상위 version 키를 쓰지 않는다.",
    };
    switch (domain) {
        case InfraDomain::terraform: return (*intros)[0];
        case InfraDomain::k8s: return (*intros)[1];
        case InfraDomain::awscli: return (*intros)[2];
        case InfraDomain::cicd: return (*intros)[3];
    }
    // Reached only for a value outside the four enumerators; it gets the Terraform text.
    return (*intros)[0];
}

// The literals join into one pattern, so each piece but the last ends with "|". Losing one would
// fuse two alternatives, and doubling one would add an empty alternative that matches every
// question.
const text::Rx& InfraReferences::eksTopic() {
    static const text::Rx& rx = immortal(
        R"(\beks\b|eksctl|karpenter|nodepool|ec2nodeclass|irsa|pod ?identity|파드 ?아이덴티티|access ?entr|액세스 ?항목|)"
        R"(load ?balancer ?controller|targetgroupbinding|alb\.ingress|auto ?mode|노드 ?그룹|node ?group|nodegroup|애드온|)"
        R"(add-?on|vpc-cni|ebs\.csi|ebs csi|coredns|kube-proxy|terraform-aws-modules/eks)",
        true);
    return rx;
}

// Together with eksTopic this selects the EKS module's inputs, and it suppresses the extra search
// for aws_eks_ schemas.
const text::Rx& InfraReferences::moduleTopic() {
    static const text::Rx& rx = immortal(R"(terraform-aws-modules|모듈|\bmodule\b)", true);
    return rx;
}

// The only topic here that respects case. It is consulted when the plan yields no Terraform types,
// and a match then drops both the schemas and the guides.
const text::Rx& InfraReferences::tfBlockTopic() {
    static const text::Rx& rx = immortal(
        R"(\b(import|moved|removed|backend|variable|locals?|for_each|count|provider|output|terraform state)\b|변수|백엔드)",
        false);
    return rx;
}

// "ci" and "cd" are bounded at the end only: "my-ci" matches, "circle" does not.
const text::Rx& InfraReferences::actionsTopic() {
    static const text::Rx& rx = immortal(
        R"(github ?actions|깃허브 ?액션|워크플로|workflow|\.github/|runs-on|uses:|on:\s*(push|pull_request)|reusable|)"
        R"(재사용|matrix|매트릭스|artifact|아티팩트|oidc|actions/|secrets\.|ci\b|cd\b|파이프라인)",
        true);
    return rx;
}

// The gap in "pull ?request" is a space or nothing, so the trigger "on: pull_request" selects the
// actions topic and not this one.
const text::Rx& InfraReferences::ghTopic() {
    static const text::Rx& rx = immortal(
        R"(\bgh\b|github cli|pull ?request|\bpr\b|풀 ?리퀘|릴리스|release|ruleset|룰셋|브랜치 보호|auto-?merge|자동 병합)",
        true);
    return rx;
}

const text::Rx& InfraReferences::dockerfileTopic() {
    static const text::Rx& rx = immortal(
        R"(dockerfile|도커 ?파일|멀티 ?스테이지|multi-?stage|healthcheck|헬스 ?체크|--mount|buildkit|non-?root|)"
        R"(루트가 아닌|이미지(를)? (만들|빌드)|\bFROM\b|ENTRYPOINT|\bCMD\b)",
        true);
    return rx;
}

// Besides the Compose syntax, a match also opens the docker command search and the docker
// documents.
const text::Rx& InfraReferences::composeTopic() {
    static const text::Rx& rx = immortal(R"(compose|컴포즈|depends_on|service_healthy|profiles?\b|프로필|볼륨|volume)", true);
    return rx;
}

// The word docker alone is not enough; a subcommand must follow after one space. "docker compose
// up" matches both this and composeTopic.
const text::Rx& InfraReferences::dockerCliTopic() {
    static const text::Rx& rx = immortal(
        R"(docker (run|build|buildx|push|pull|login|exec|logs|ps|image|container|network|volume|system|tag|save|load|)"
        R"(context|stats|inspect|compose)|도커 (명령|실행))",
        true);
    return rx;
}

}  // namespace ovrane::knowledge
