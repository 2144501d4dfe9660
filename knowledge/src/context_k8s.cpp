// The Kubernetes sections of a reference context.
#include "ovrane/kit/text/ordered_json.h"
#include "ovrane/kit/text/py_text.h"
#include "ovrane/kit/text/rx.h"
#include "ovrane/knowledge/infra_references.h"

namespace ovrane::knowledge {

void InfraReferences::k8sSection(Budget& budget, const std::string& question, const std::vector<std::string>& plan) {
    // eksctl configuration schemas and their cuts, in the order offered.
    static const std::pair<const char*, size_t> eksctlSchemas[] = {
        {"ClusterConfig", 2600}, {"ClusterMeta", 900}, {"ManagedNodeGroup", 2200}, {"AccessConfig", 600}, {"Addon", 900},
    };
    static const text::Rx* const eksctlTopic = new text::Rx(text::Rx::i("eksctl|ClusterConfig"));

    // K1 to K3: the plan's kinds and their schemas, plain then Spec.
    std::vector<std::string> kinds;
    for (const auto& item : plan)
        for (auto& kind : k8sKinds(item)) kinds.push_back(std::move(kind));
    budget.add("[스키마]", std::nullopt, 1.0);
    for (const auto& kind : kinds) {
        for (const auto& data :
             kb_->strings("select data from entities where type='k8s_kind' and name=? and version='1.34'", {kind})) {
            auto json = text::OrderedJSON::parse(data);
            const text::OrderedJSON* member = json ? (*json)["schema"] : nullptr;
            auto schema = member ? member->string() : std::nullopt;
            if (!schema) continue;
            budget.add(text::py(kb_->chunk("k8s_schema", *schema, std::string("1.34")).value_or(""), 1200), *schema, 0.55);
            budget.add(text::py(kb_->chunk("k8s_schema", *schema + "Spec", std::string("1.34")).value_or(""), 1800),
                       *schema + "Spec", 0.55);
        }
    }
    // K4, K5: CRDs of the plan and of the question, each with its stored schema
    // and at most one further searched text.
    for (auto& crd : mentionedCrds(question))
        if (std::find(kinds.begin(), kinds.end(), crd) == kinds.end()) kinds.push_back(std::move(crd));
    for (const auto& crd : crdKinds(kinds)) {
        auto texts = kb_->texts("eks_crd", crd, 1);
        for (const auto& hit : hits(question, 3, "eks", {"eks_crd"}, std::nullopt, crd)) {
            if (std::find(texts.begin(), texts.end(), hit.text) != texts.end()) continue;
            texts.push_back(hit.text);
            break;
        }
        for (size_t i = 0; i < texts.size(); ++i) budget.add(text::py(texts[i], i == 0 ? 4200 : 1800), "crd:" + texts[i], 0.66);
    }
    // K6, K7: eksctl schemas when asked for, then schema hits.
    if (eksctlTopic->search(question))
        for (const auto& [name, cut] : eksctlSchemas)
            budget.add(text::py(kb_->chunk("eksctl_schema", name).value_or(""), cut), std::string("eksctl:") + name, 0.62);
    for (const auto& hit : hits(question, 3, "k8s", {"k8s_schema"}, std::string("1.34")))
        budget.add(text::py(hit.text, 1400), hit.key, 0.65);
    // K8 to K11: documents.
    budget.add("[문서]", std::nullopt, 1.0);
    eksDocs(budget, question, {"eks_doc", "eks_guide"}, 3, 0.85);
    for (const auto& hit : hits(question, 3, "k8s", {"k8s_doc"}))
        budget.add(hit.title + "\n" + text::py(hit.text, 1000), hit.key, 1.0);
    if (eksTopic().search(question)) awsDocs(budget, question, 1, 1.0, 0.5);
}

}  // namespace ovrane::knowledge
