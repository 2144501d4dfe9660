/*
 * Connects the answer engine's interfaces to the checks and knowledge libraries. The engine takes
 * the pair from standard, asks the verifier for a per-answer copy with its own memo, and opens a
 * knowledge folder to get the references for one answer. Most calls are passed straight on; what
 * is added here is the memo's lifetime, the text that stands for a report's input, and the
 * conversion of contexts and names to the engine's types.
 */
#include "ovrane/engine/infra_services.h"

#include "ovrane/checks/check_memo.h"
#include "ovrane/checks/infra_verify.h"
#include "ovrane/checks/tool_setup.h"
#include "ovrane/checks/tool_versions.h"
#include "ovrane/kit/system/child_process.h"
#include "ovrane/knowledge/infra_references.h"
#include "ovrane/knowledge/knowledge_base.h"
#include "ovrane/verify/code_answer.h"

namespace ovrane::engine {
namespace {

using checks::InfraVerify;

class RealVerifier : public AnswerVerifier {
public:
    explicit RealVerifier(std::shared_ptr<checks::CheckMemo> memo = nullptr) : memo_(std::move(memo)) {}
    std::optional<std::string> domainForCode(std::string_view answer) const override {
        return InfraVerify::domainForCode(answer);
    }
    std::string toolsFor(std::string_view domain) const override { return InfraVerify::toolsFor(domain); }
    // The tool setup is read anew at each call, and memo_ is passed on even when it is null, as it
    // is in the shared verifier.
    VerifyReport report(std::string_view answer, std::string_view domain, const Hint& hint,
                        std::stop_token stop) const override {
        return InfraVerify::report(answer, domain, hint, checks::ToolSetup::current(), sys::CommandRunner::system(), stop,
                                   memo_);
    }
    // Each call makes an empty memo, so results are reused within one answer and do not carry over
    // to another.
    std::shared_ptr<const AnswerVerifier> forOneAnswer() const override {
        return std::make_shared<RealVerifier>(std::make_shared<checks::CheckMemo>());
    }
    // The checks read an answer's blocks with the file paths it names for them
    // and its shell script, which is the prose's command lines when no block
    // holds commands; nothing else of the text.
    std::optional<std::string> reportInput(std::string_view answer, std::string_view domain) const override {
        const verify::CodeAnswer code{std::string(answer)};
        std::string input;
        // The length before each part keeps the boundaries unambiguous: "ab" and "c" become
        // "2:ab1:c", while "a" and "bc" become "1:a2:bc", though both pairs join to "abc".
        const auto add = [&input](std::string_view part) {
            input += std::to_string(part.size());
            input += ':';
            input += part;
        };
        // The domain is part of the input because the same blocks are checked differently under
        // another domain.
        add(domain);
        // Each block adds exactly three parts in its order in the answer, so renaming a file or
        // swapping two blocks changes the input just as an edit to the code does.
        for (const verify::CodeAnswer::Block& b : code.cicdBlocks()) {
            add(b.lang);
            add(b.body);
            add(b.path);
        }
        add(code.sh());
        return input;
    }
    // The system runner is wrapped together with the stop token, so that a cancelled answer need
    // not wait for a tool to describe itself.
    std::optional<std::string> versionOf(std::string_view tool, std::stop_token stop) const override {
        return checks::ToolVersions::describe(std::string(tool), checks::ToolSetup::current(),
                                              sys::StoppingRunner(sys::CommandRunner::system(), std::move(stop)));
    }
    std::string repairPrompt(const std::vector<std::string>& problems) const override {
        return InfraVerify::repairPrompt(problems);
    }
    std::optional<VerifyResult> result(const VerifyReport& report, int64_t fixes) const override {
        return InfraVerify::result(report, fixes);
    }
    std::vector<CodeCheck> blockResults(const VerifyReport& report, int64_t fixes) const override {
        return InfraVerify::blockResults(report, fixes);
    }

private:
    // What this answer's checks ran; none for the verifier shared by all answers.
    std::shared_ptr<checks::CheckMemo> memo_;
};

// Serves one answer: the search object is built with that answer's embedder and stop token, while
// the knowledge base is held through a shared pointer.
class RealReferences : public AnswerReferences {
public:
    // Members are initialised in declaration order, so kb_ copies the pointer before refs_ takes
    // it by move. Declaring refs_ first could leave kb_ null, and dottedNames dereferences it.
    RealReferences(std::shared_ptr<const knowledge::KnowledgeBase> kb, const Embed& embed, std::stop_token stop)
        : kb_(kb), refs_(std::move(kb), embed, std::move(stop)) {}

    Context context(const std::string& question, InfraDomain domain, const std::optional<std::string>& plan,
                    int64_t budget) override {
        knowledge::InfraReferences::Context found = refs_.context(question, domain, plan, budget);
        return {std::move(found.text), std::move(found.sources)};
    }
    // The result is never null: a knowledge base without dotted names gives an empty map, which
    // the identifier repair can dereference. Full names with the same last part are gathered in
    // one set.
    std::shared_ptr<const AnswerFixes::KnownNames> dottedNames() override {
        auto names = std::make_shared<AnswerFixes::KnownNames>();
        if (auto dotted = kb_->dottedNames())
            for (const auto& [last, full] : *dotted) (*names)[last].insert(full.begin(), full.end());
        return names;
    }
    std::string awsHint(const std::vector<std::string>& words) override { return refs_.awsHint(words); }
    std::vector<Source> displaySources(const std::vector<Source>& sources) const override {
        return knowledge::InfraReferences::displaySources(sources);
    }

private:
    std::shared_ptr<const knowledge::KnowledgeBase> kb_;
    knowledge::InfraReferences refs_;
};

class RealKnowledge : public KnowledgeLibrary {
public:
    bool isKnowledgeFolder(const std::string& folder) const override {
        return knowledge::KnowledgeBase::isKnowledgeFolder(folder);
    }
    std::shared_ptr<AnswerReferences> open(const std::string& folder, const Embed& embed,
                                           std::stop_token stop) const override {
        // The folder's knowledge base comes from shared, but the references around it are new at
        // each call, since they carry this answer's stop token.
        return std::make_shared<RealReferences>(knowledge::KnowledgeBase::shared(folder), embed, std::move(stop));
    }
};

}  // namespace

// Built without a memo, because this object serves many answers; forOneAnswer supplies one.
std::shared_ptr<const AnswerVerifier> InfraServices::verifier() { return std::make_shared<RealVerifier>(); }

std::shared_ptr<const KnowledgeLibrary> InfraServices::knowledge() { return std::make_shared<RealKnowledge>(); }

InfraAnswerEngine::Services InfraServices::standard() { return {verifier(), knowledge()}; }

}  // namespace ovrane::engine
