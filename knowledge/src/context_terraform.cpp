// The reference context: the frame every domain shares, and the Terraform
// sections.
#include "ovrane/kit/answer/infra_domain.h"
#include "ovrane/kit/text/py_text.h"
#include "ovrane/kit/text/rx.h"
#include "ovrane/kit/text/sequence_matcher.h"
#include "ovrane/knowledge/infra_references.h"
#include "references_detail.h"

namespace ovrane::knowledge {

InfraReferences::Context InfraReferences::context(const std::string& question, InfraDomain domain,
                                                  const std::optional<std::string>& plan, int64_t limit) {
    Budget budget(limit);
    budget.add(domainIntro(domain), std::nullopt, 1.0);
    const auto items = plan ? InfraQuery::parsePlan(*plan) : std::vector<std::string>{};
    switch (domain) {
        case InfraDomain::terraform: terraformSection(budget, question, items); break;
        case InfraDomain::k8s: k8sSection(budget, question, items); break;
        case InfraDomain::awscli: awscliSection(budget, question, items); break;
        case InfraDomain::cicd: cicdSection(budget, question, items); break;
    }
    Context result;
    result.text = joined(budget.parts(), "\n\n");
    result.sources = firstSourcePerTitle(budget.sources());
    return result;
}

std::optional<std::string> InfraReferences::exampleText(const std::string& type) const {
    // "select title, text from chunks where kind='tf_doc' and key=? and title like
    // '%Example Usage%' order by id limit 1", over the type's tf_doc chunks only
    // (found in memory) instead of a scan of the table.
    for (int64_t id : kb_->chunkIds("tf_doc", type)) {
        std::optional<std::string> example;
        try {
            kb_->db().forEach("select title, text from chunks where id=? and title like '%Example Usage%'", {id},
                              [&](const SQLiteDB::Row& row) {
                                  if (!example && row.size() == 2)
                                      example = row[0].textValue() + "\n" + text::py(row[1].textValue(), 1300);
                              });
        } catch (const SQLiteDB::Failure&) {
            return std::nullopt;
        }
        if (example) return example;
    }
    return std::nullopt;
}

void InfraReferences::terraformSection(Budget& budget, const std::string& question,
                                       const std::vector<std::string>& plan) {
    auto addExamples = [&](const std::vector<std::string>& types) {
        for (size_t i = 0; i < types.size() && i < 2; ++i)
            budget.add(exampleText(types[i]).value_or(""), "doc:" + types[i], 0.8);
    };
    auto addSchemaHits = [&](const std::vector<KBHit>& found) {
        for (const auto& hit : found) budget.add(text::py(hit.text, 1500), hit.key, 0.5);
    };

    // T1: the plan's items as Terraform types, exact or close.
    std::vector<std::string> types;
    auto catalog = names();
    for (const auto& item : plan) {
        if (catalog->tfSet.contains(item)) {
            types.push_back(item);
        } else {
            for (auto& close : text::closeMatches(item, catalog->tf, 2, 0.75)) types.push_back(std::move(close));
        }
    }
    bool languageOnly = false;
    if (!types.empty()) {
        // T2: each type's schema, directly followed by its allowed values.
        budget.add("[스키마]", std::nullopt, 1.0);
        for (const auto& type : types) {
            const std::string schema = kb_->chunk("tf_schema", type).value_or("");
            budget.add(text::py(schema, 1800), type, 0.5);
            auto lines = tfEnums(type, schema);
            if (!lines.empty()) {
                std::string text = "[" + type + " 허용 값 (AWS API 기준)]";
                for (const auto& line : lines) {
                    text += '\n';
                    text += text::py(line, 700);
                }
                budget.add(text, "enum:" + type, 0.6);
            }
        }
        budget.add("[문서 예시]", std::nullopt, 1.0);
        addExamples(types);
    } else if (tfBlockTopic().search(question)) {
        languageOnly = true;  // T3: about the language itself
    } else {
        // T4: schemas found by the question.
        budget.add("[스키마]", std::nullopt, 1.0);
        if (eksTopic().search(question) && !moduleTopic().search(question))
            addSchemaHits(hits(question, 2, "terraform", {"tf_schema"}, std::nullopt, "aws_eks_"));
        addSchemaHits(hits(question, 3, "terraform", {"tf_schema"}));
        budget.add("[문서 예시]", std::nullopt, 1.0);
        const auto& accepted = budget.keyOrder();
        addExamples(std::vector<std::string>(accepted.begin(), accepted.begin() + std::min<size_t>(2, accepted.size())));
    }
    // T5: the EKS module's inputs.
    if (eksTopic().search(question) && moduleTopic().search(question)) {
        budget.add("[모듈 입력]", std::nullopt, 1.0);
        for (const auto& hit :
             hits(question, 3, "eks", {"eks_module"}, std::nullopt, std::string("terraform-aws-modules/eks/aws")))
            budget.add(hit.title + "\n" + text::py(hit.text, 2400), hit.key + hit.title, 0.6);
    }
    // T6: AWS CLI commands on the same target, repeats across types kept.
    std::vector<std::string> commands;
    for (const auto& type : types)
        for (auto& command : kb_->strings("select dst from relations where rel='same_as' and src=? union "
                                          "select src from relations where rel='same_as' and dst=?",
                                          {type, type}))
            commands.push_back(std::move(command));
    if (commands.size() > 6) commands.resize(6);
    if (!commands.empty()) {
        budget.add("[같은 대상을 다루는 AWS CLI 명령] " + joined(commands, ", "), "same_as", 0.9);
    }
    // T7: guides (searched even when the language-only flag drops them).
    for (const auto& hit : hits(question, 2, "terraform", {"tf_guide", "tf_changelog", "tf_change"}))
        if (!languageOnly) budget.add(hit.title + "\n" + text::py(hit.text, 800), hit.key, 0.92);
    // T8 to T10: EKS documents, the house note, Korean AWS documents.
    if (eksTopic().search(question)) {
        budget.add("[EKS 문서]", std::nullopt, 1.0);
        eksDocs(budget, question, {"eks_guide"}, 2, 0.97);
    }
    for (const auto& hit : hits(question, 1, "house", {"house_tf", "house_rule"}))
        budget.add(hit.title + "\n" + text::py(hit.text, 700), hit.key, 1.0);
    awsDocs(budget, question, 2, 1.0, 0.5);
}

}  // namespace ovrane::knowledge
