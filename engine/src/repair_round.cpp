#include "answer_run.h"
#include "ovrane/kit/text/line_diff.h"
#include "ovrane/kit/text/py_text.h"
#include "ovrane/kit/text/text.h"
#include "ovrane/verify/code_answer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>

namespace ovrane::engine {

namespace {

// "%.1f초" without the C locale machinery.
std::string tenthsOfSeconds(double seconds) {
    std::array<char, 512> buffer{};  // room for any double in fixed form
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds, std::chars_format::fixed, 1);
    if (ec != std::errc()) return "0.0초";
    return std::string(buffer.data(), end) + "초";
}

// The bodies of an answer's fenced blocks, in order, joined with LF.
std::string codeText(const std::string& answer) {
    const verify::CodeAnswer code(answer);
    std::vector<std::string> bodies;
    for (const auto& block : code.blocks()) bodies.push_back(block.body);
    return joined(bodies, "\n");
}

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

namespace {

// Runs the checkers of one answer text and reports them as steps.
VerifyReport verifyText(AnswerRun& run, const AnswerVerifier& verifier, const std::string& text,
                        const std::string& domain) {
    std::string label = verifier.toolsFor(domain);
    label += endsWith(label, "kubeconform") ? "으로" : "로";
    run.send(AnswerEvent::stage(AnswerStage::verify, label + " 검증하고 있어요"));

    // The checkers block on child processes, so they run on the checks' worker
    // thread, which may have started them while the reply was still written;
    // the answer's stop token ends them when the consumer cancels, and the
    // producer waits for the worker, so none outlives the answer.
    const AnswerChecks::Checked checked = run.checks->take(text, domain);
    const VerifyReport& report = checked.report;

    const std::vector<VerifyCheck> ran = report.ran();
    for (const VerifyCheck& c : ran) {
        if (c.ok) continue;
        const size_t errors = std::max<size_t>(1, c.problems.size());
        std::optional<std::string> detail;
        if (!c.message.empty()) detail = c.message;
        run.step(c.tool + " 실패 · 오류 " + std::to_string(errors) + "개", std::move(detail), VerifyStep::Kind::failed);
    }
    for (const VerifyCheck& c : ran) {
        if (c.ok && c.warning) run.step(c.tool + " 경고", c.message, VerifyStep::Kind::warning);
    }
    if (const std::vector<std::string> passed = passedTools(report); !passed.empty()) {
        std::vector<std::string> detail;
        for (const std::string& tool : passed) {
            auto version = checked.versions.find(tool);
            if (version != checked.versions.end() && version->second) detail.push_back(*version->second);
        }
        detail.push_back(tenthsOfSeconds(report.seconds));
        run.step(joined(passed, " · ") + " 통과", joined(detail, " · "), VerifyStep::Kind::passed);
    }
    for (const std::string& gap : report.gaps()) run.step("검증 못 함 · " + gap, std::nullopt, VerifyStep::Kind::unavailable);
    if (report.checks.empty() && !report.missing.empty()) {
        run.step("검증 못 함 · 검사할 코드가 없어요", report.missing.front(), VerifyStep::Kind::unavailable);
    }
    return report;
}

}  // namespace

void AnswerRun::verifyAndRepair(const std::string& draft, const std::string& domain,
                                const std::function<void()>& finish) {
    // The draft's verifier serves its repair too (see AnswerRun::verifier).
    const AnswerVerifier& verifier = this->verifier ? *this->verifier : *services.verifier;
    const VerifyReport first = verifyText(*this, verifier, draft, domain);
    VerifyReport report = first;
    int64_t fixes = 0;

    if (const std::vector<std::string> problems = first.problems(); !problems.empty()) {
        checkCancelled();
        send(AnswerEvent::stage(AnswerStage::write, "오류를 고쳐서 다시 쓰고 있어요"));
        send(AnswerEvent::revise());
        const std::string repaired = turn(verifier.repairPrompt(problems), [&](const std::string&) { return domain; });

        std::vector<text::DiffLine> diff = text::LineDiff::lines(codeText(draft), codeText(repaired), 2);
        const auto count = [&](text::DiffLine::Kind kind) {
            return std::to_string(std::count_if(diff.begin(), diff.end(), [&](const text::DiffLine& d) { return d.kind == kind; }));
        };
        // U+2212 MINUS SIGN before the removed count.
        std::string title = "고쳐서 다시 썼어요 · +" + count(text::DiffLine::Kind::added) + " \u2212" +
                            count(text::DiffLine::Kind::removed) + "줄";
        step(std::move(title),
             std::nullopt, VerifyStep::Kind::info, std::move(diff));

        VerifyReport second = verifyText(*this, verifier, repaired, domain);
        std::string shown = draft;
        if (!text::pyStrip(repaired).empty() && second.problems().size() <= problems.size()) {
            shown = repaired;
            report = std::move(second);
            fixes = 1;
        }
        if (!text::canonEq(shown, repaired)) {
            send(AnswerEvent::final(shown));
            step("고친 답의 오류가 더 많아서 처음 답을 보여 드려요", std::nullopt, VerifyStep::Kind::info);
        }
    }

    finish();
    send(AnswerEvent::codeChecks(verifier.blockResults(report, fixes)));
    if (auto result = verifier.result(report, fixes)) send(AnswerEvent::verified(*result));
    send(AnswerEvent::done(elapsed()));
}

}  // namespace ovrane::engine
