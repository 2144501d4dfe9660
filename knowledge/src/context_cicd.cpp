// The CI/CD sections of a reference context.
#include <algorithm>

#include "ovrane/kit/text/py_text.h"
#include "ovrane/kit/text/rx.h"
#include "ovrane/kit/text/text.h"
#include "ovrane/knowledge/infra_references.h"
#include "references_detail.h"

namespace ovrane::knowledge {

// Turns a CI/CD question and its plan into titled blocks of reference text, added one after
// another to a shared Budget. Plan entries become typed items first and the action hints extend
// that same list, from which the later steps read their named entries. Topic patterns on the
// question decide which blocks open; workflow and Dockerfile material is the fallback when no
// topic matches and the plan names no docker command. In the command and Dockerfile blocks, named
// entries come before searched ones. The AWS pattern is tested last and only adds Korean AWS
// documents.
const text::Rx& cicdAwsTopic() {
    static const text::Rx* const rx = new text::Rx(text::Rx::i(latinWordEnds(R"(\baws\b|ecr|ecs|lightsail|oidc)")));
    return *rx;
}

// Row order matters: matching actions are appended in this order, and only the front of the final
// list gets its text printed. A question saying just "ecr" matches the first two rows, so the
// credentials action precedes the ECR login. The table is built once, on first use, and never
// freed.
const std::vector<std::pair<const text::Rx*, std::string>>& InfraReferences::actionHints() {
    static const auto* const table = [] {
        const std::pair<const char*, const char*> rows[] = {
            {"oidc|aws|ecr|ecs|lightsail|s3", "aws-actions/configure-aws-credentials"},
            {"ecr", "aws-actions/amazon-ecr-login"},
            {"docker|도커|이미지 (빌드|푸시|올리)|image|컨테이너 이미지", "docker/build-push-action"},
            {"buildx|멀티 ?플랫폼|multi-?platform|arm64|(docker|도커|이미지).*(캐시|cache)", "docker/setup-buildx-action"},
            {"ghcr|docker ?hub|레지스트리|registry", "docker/login-action"},
            {"태그|tag|label|메타", "docker/metadata-action"},
            {"아티팩트|artifact", "actions/upload-artifact"},
            {"아티팩트|artifact", "actions/download-artifact"},
            {"캐시|cache", "actions/cache"},
            {"node|npm|pnpm|yarn|react|vite", "actions/setup-node"},
            {"java|jdk|gradle|maven|spring", "actions/setup-java"},
            {"python|pip|uv\\b", "actions/setup-python"},
            {"릴리스|release", "softprops/action-gh-release"},
            {"pages|페이지 배포", "actions/deploy-pages"},
        };
        auto* built = new std::vector<std::pair<const text::Rx*, std::string>>;
        for (const auto& [pattern, action] : rows) built->emplace_back(new text::Rx(text::Rx::i(latinWordEnds(pattern))), action);
        return built;
    }();
    return *table;
}

void InfraReferences::cicdSection(Budget& budget, const std::string& question, const std::vector<std::string>& plan) {
    // Fixes the domain and leaves the version open. All callers but the matrix search pass the
    // question itself, and queryScores caches by text, so those searches share one embedding.
    auto cicdHits = [&](const std::string& query, int64_t k, const std::vector<std::string>& kinds,
                        const std::optional<std::string>& keyPrefix = std::nullopt) {
        return hits(query, k, "cicd", kinds, std::nullopt, keyPrefix);
    };
    // Keeps the items' order, so plan entries stay ahead of suggested ones.
    auto namesOf = [](const std::vector<CicdItem>& items, std::initializer_list<const char*> kinds) {
        std::vector<CicdItem> out;
        for (const auto& item : items)
            if (std::find(kinds.begin(), kinds.end(), item.kind) != kinds.end()) out.push_back(item);
        return out;
    };

    // 1, 2: the plan's items, then the actions the question suggests.
    std::vector<CicdItem> items;
    for (const auto& entry : plan)
        for (auto& item : cicdItems(entry)) items.push_back(std::move(item));
    const bool actionsTopic = InfraReferences::actionsTopic().search(question);
    if (actionsTopic) {
        // Seeded with the plan's names and extended with each addition, so a suggestion never
        // repeats an action that is already listed.
        std::unordered_set<std::string> named;
        for (const auto& item : items) named.insert(item.name);
        auto catalog = cicdNames();
        for (const auto& [pattern, action] : actionHints()) {
            if (!pattern->search(question) || named.contains(action)) continue;
            // A hint counts only if the catalogue knows the action; otherwise there would be an
            // entry with nothing to look up.
            if (!catalog->ghAction.contains(text::lower(action))) continue;
            items.push_back({"gha_action", action});
            named.insert(action);
        }
    }
    // 3: topics and what they want.
    const bool ghTopic = InfraReferences::ghTopic().search(question);
    const bool dockerfileTopic = InfraReferences::dockerfileTopic().search(question);
    const bool composeTopic = InfraReferences::composeTopic().search(question);
    const bool dockerCliTopic = InfraReferences::dockerCliTopic().search(question);
    const bool dockerCommandsWanted = dockerCliTopic || !namesOf(items, {"docker_command"}).empty();
    // Plan items of other kinds do not count here: with no topic word, a plan holding only a gh
    // command still gets the workflow and Dockerfile blocks, while one docker command switches
    // that fallback off.
    const bool noTopic = !actionsTopic && !dockerCommandsWanted && !ghTopic && !dockerfileTopic && !composeTopic;
    const bool actionsWanted = actionsTopic || noTopic;
    const bool dockerfileWanted = dockerfileTopic || noTopic;

    // 4: workflow syntax.
    if (actionsWanted) {
        budget.add("[문법]", std::nullopt, 1.0);
        if (text::Rx::i("oidc|aws|ecr|id-token|권한|permission").search(question))
            budget.add(text::py(kb_->chunk("gha_syntax", "permissions").value_or(""), 1100), "syn:permissions", 0.2);
        // Searches with fixed English terms instead of the question, limited to keys under the job
        // level, so the matrix syntax is found however the question is worded.
        if (text::Rx::i("매트릭스|matrix").search(question))
            for (const auto& hit : cicdHits("strategy matrix include exclude fail-fast", 1, {"gha_syntax"},
                                            std::string("jobs.<job_id>")))
                budget.add(text::py(hit.text, 1300), "syn:" + hit.key + hit.title, 0.3);
        // Four hits are requested but at most two are used, which leaves room to drop "on[]"
        // without losing a place: for on[], a, b, c the blocks added are a and b.
        size_t taken = 0;
        for (const auto& hit : cicdHits(question, 4, {"gha_syntax"})) {
            if (hit.key == "on[]" || taken == 2) continue;
            ++taken;
            budget.add(text::py(hit.text, 1300), "syn:" + hit.key + hit.title, 0.3);
        }
    }
    // 5: Compose syntax.
    if (composeTopic) {
        budget.add("[Compose 문법]", std::nullopt, 1.0);
        for (const auto& hit : cicdHits(question, 3, {"compose_syntax"}))
            budget.add(text::py(hit.text, 2200), "comp:" + hit.key + hit.title, 0.45);
    }
    // 6: actions, their references and the documents of the first two.
    std::vector<std::string> actions;
    for (const auto& item : namesOf(items, {"gha_action"})) actions.push_back(item.name);
    if (actionsWanted || !actions.empty()) {
        // The snapshot holds the plan's and the suggested actions; search hits already among them
        // are skipped and new ones go behind them.
        const std::vector<std::string> before = actions;
        for (const auto& hit : cicdHits(question, 4, {"gha_action"}))
            if (std::find(before.begin(), before.end(), hit.key) == before.end()) actions.push_back(hit.key);
        budget.add("[액션]", std::nullopt, 1.0);
        // Three named actions plus four new hits make seven, of which the last is dropped.
        for (size_t i = 0; i < actions.size() && i < 6; ++i)
            budget.add(text::py(kb_->chunk("gha_action", actions[i]).value_or(""), 1100), "act:" + actions[i], 0.72);
        // Only the first two actions get a document, each from its own search narrowed by the
        // action's name as key prefix.
        for (size_t i = 0; i < actions.size() && i < 2; ++i)
            for (const auto& hit : cicdHits(question, 1, {"gha_action_doc"}, actions[i]))
                budget.add(hit.title + "\n" + text::py(hit.text, 800), "actdoc:" + hit.key + hit.title, 0.76);
    }
    // 7: gh and docker commands.
    const auto commandItems = namesOf(items, {"gh_command", "docker_command"});
    std::vector<std::string> commandKinds;
    if (ghTopic) commandKinds.push_back("gh_command");
    if (dockerCommandsWanted || composeTopic) commandKinds.push_back("docker_command");
    if (!commandItems.empty() || !commandKinds.empty()) {
        budget.add("[명령]", std::nullopt, 1.0);
        for (const auto& item : commandItems)
            budget.add(text::py(kb_->chunk(item.kind, item.name).value_or(""), 1400), "cmd:" + item.name, 0.8);
        // No kinds are left to search when the plan names only gh commands and no topic matched;
        // the block then holds just those commands.
        if (!commandKinds.empty())
            for (const auto& hit : cicdHits(question, 3, commandKinds))
                budget.add(text::py(hit.text, 1100), "cmd:" + hit.key, 0.8);
    }
    // 8: the Dockerfile reference; a named instruction keeps its first line even
    // without a chunk.
    if (dockerfileWanted) {
        budget.add("[Dockerfile]", std::nullopt, 1.0);
        for (const auto& item : namesOf(items, {"dockerfile_ref"}))
            budget.add("Dockerfile 레퍼런스 — " + item.name + "\n" +
                           text::py(kb_->chunk("dockerfile_ref", item.name).value_or(""), 1300),
                       "df:" + item.name, 0.84);
        for (const auto& hit : cicdHits(question, 3, {"dockerfile_ref"}))
            budget.add(hit.title + "\n" + text::py(hit.text, 1200), "df:" + hit.key + hit.title, 0.86);
    }
    // 9: examples and documents.
    budget.add("[예제·문서]", std::nullopt, 1.0);
    if (actionsWanted)
        for (const auto& hit : cicdHits(question, 1, {"gha_example"}))
            budget.add(hit.title + "\n" + text::py(hit.text, 1400), "ex:" + hit.key, 0.88);
    // This list cannot end up empty: if actions are not wanted, some other topic was found, and
    // each of those adds a kind below.
    std::vector<std::string> documentKinds;
    if (actionsWanted) documentKinds.push_back("gha_doc");
    if (ghTopic) documentKinds.push_back("gh_doc");
    if (dockerCommandsWanted || dockerfileWanted || composeTopic) documentKinds.push_back("docker_doc");
    for (const auto& hit : cicdHits(question, 3, documentKinds))
        budget.add(hit.title + "\n" + text::py(hit.text, 1100), "doc:" + hit.key + hit.title, 1.0);
    // 10: Korean AWS documents when the question touches AWS.
    if (cicdAwsTopic().search(question)) awsDocs(budget, question, 1, 1.0, 0.5);
}

}  // namespace ovrane::knowledge
