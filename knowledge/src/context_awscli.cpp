// The AWS CLI sections of a reference context.
#include <algorithm>

#include "ovrane/kit/text/py_text.h"
#include "ovrane/kit/text/rx.h"
#include "ovrane/knowledge/infra_references.h"

namespace ovrane::knowledge {

void InfraReferences::awscliSection(Budget& budget, const std::string& question,
                                    const std::vector<std::string>& plan) {
    // A1 to A3: the plan's real commands.
    std::vector<std::string> commands;
    for (const auto& item : plan)
        for (auto& command : awsCommands(item)) commands.push_back(std::move(command));
    budget.add("[명령]", std::nullopt, 1.0);
    for (const auto& command : commands)
        if (auto text = kb_->chunk("aws_command", command)) budget.add(text::py(*text, 900), command, 0.45);
    // A4: the question's services, else those of the plan's commands in code-point order.
    auto services = awsServices(question);
    if (services.empty()) {
        for (const auto& command : commands) {
            auto words = text::pyWords(command);
            if (words.size() >= 2 && std::find(services.begin(), services.end(), words[1]) == services.end())
                services.push_back(words[1]);
        }
        std::sort(services.begin(), services.end(), [](const auto& a, const auto& b) { return text::pyLess(a, b); });
    }
    // A5 to A7: command hits of the first two services, then of all.
    std::vector<KBHit> found;
    for (size_t i = 0; i < services.size() && i < 2; ++i)
        for (auto& hit : hits(question, 5, "awscli", {"aws_command"}, std::nullopt, "aws " + services[i] + " "))
            found.push_back(std::move(hit));
    for (auto& hit : hits(question, 5, "awscli", {"aws_command"})) found.push_back(std::move(hit));
    for (const auto& hit : found) budget.add(text::py(hit.text, 600), hit.key, 0.75);
    // A8, A9: examples of the first four names; a missing one still takes its place.
    budget.add("[예제]", std::nullopt, 1.0);
    std::vector<std::string> exampleNames = commands;
    for (const auto& hit : found) exampleNames.push_back(hit.key);
    for (size_t i = 0; i < exampleNames.size() && i < 4; ++i) {
        auto example = kb_->chunk("aws_example", exampleNames[i]);
        if (example && !example->empty())
            budget.add("(" + exampleNames[i] + ")\n" + text::py(*example, 900), "ex:" + exampleNames[i], 1.0);
    }
    // A10, A11: EKS and Korean AWS documents.
    if (eksTopic().search(question)) {
        budget.add("[EKS 문서]", std::nullopt, 1.0);
        eksDocs(budget, question, {"eks_guide"}, 2, 0.97);
    }
    awsDocs(budget, question, 2, 1.0, 0.5);
}

}  // namespace ovrane::knowledge
