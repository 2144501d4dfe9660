/*
 * Runs the checkers that suit an answer's domain and turns their outcomes into a report, one
 * overall verdict, a verdict per code block or a repair prompt. runSteps is the shared core:
 * report and check each build a Graders, give it the memo and the deadline, and only then call it.
 * Checkers of whole files yield one check each, while checks of command lines go through
 * lineCheck, which also records a narrower check for each block. Code texts are tied to their
 * checks by AnswerText::codeKey strings, the common currency of checks, byBlock and unchecked.
 * result and blockResults run no tools; they only weigh a finished Report.
 */
#include "ovrane/checks/infra_verify.h"

#include "checker_support.h"
#include "ovrane/checks/graders.h"
#include "ovrane/kit/answer/answer_text.h"
#include "ovrane/kit/text/py_text.h"
#include "ovrane/kit/text/rx.h"
#include "ovrane/verify/code_answer.h"
#include "ovrane/verify/shell.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace ovrane::checks {

namespace {

using verify::CodeAnswer;
namespace Shell = verify::Shell;
using Argv = std::vector<std::string>;
using Check = InfraVerify::Check;

// Texts for Steps::missing. check() returns them beside the tools' problems, so each names the
// fence and content that was absent.
constexpr std::string_view terraformMissing = "Terraform 설정 코드가 든 ```hcl 코드 블록이 없다.";
constexpr std::string_view k8sMissing = "매니페스트(```yaml)나 kubectl 명령(```bash)이 든 코드 블록이 없다.";
constexpr std::string_view awsMissing = "aws 명령이 든 ```bash 코드 블록이 없다.";
// An AWS check whose commands all work on the local configuration ran nothing.
constexpr std::string_view awsOnlyLocal = "로컬 설정 명령만 있어서 AWS CLI로 실행해 보지 않았어요";

// The lazy match has to cross line breaks to reach "installed.", hence the dot option. The object
// is allocated once and never destroyed, so the reference stays valid during static destruction.
const text::Rx& initNoise() {
    static const text::Rx& rx = *new text::Rx(R"(Error: Terraform encountered problems during initialisation.*?installed\.\s*)",
                       text::RxOptions::dotMatchesLineSeparators);
    return rx;
}
// Collapses runs of line breaks: "a\n\n\nb" becomes "a\nb", while a single break is left alone.
const text::Rx& blankLines() {
    static const text::Rx& rx = *new text::Rx("\n{2,}", 0);
    return rx;
}

bool isShellLanguage(std::string_view lang) {
    return std::find(std::begin(CodeAnswer::shellLanguages), std::end(CodeAnswer::shellLanguages), lang) !=
           std::end(CodeAnswer::shellLanguages);
}
// A block without a language tag counts as commands too, so untagged fences are also searched for
// command lines.
bool isCommandBlock(const CodeAnswer::FencedBlock& b) { return b.lang.empty() || isShellLanguage(b.lang); }

// An outcome has three states: passed, failed and not run. A tool that could not run may also
// carry ok == false, and without the second test its absence would be blamed on the code.
bool isFailure(const ToolOutcome& o) { return !o.ok && !o.unavailable; }

// Keeps order and duplicates, one key per code; users that need distinct keys filter them on their
// own.
std::vector<std::string> codeKeys(const std::vector<std::string>& codes) {
    std::vector<std::string> keys;
    keys.reserve(codes.size());
    for (const auto& c : codes) keys.push_back(AnswerText::codeKey(c));
    return keys;
}

// A check over several runs gives a verdict when one of them failed (a
// rejection is evidence) or when every run that had something to check ran;
// otherwise it could not run, for the first reason. Local commands have
// nothing to check; a check of nothing else says so.
std::optional<std::string> groupUnavailable(const std::vector<const ToolOutcome*>& outcomes, bool onlyLocal = false) {
    std::optional<std::string> first;
    bool ranSomething = false;
    for (const ToolOutcome* o : outcomes) {
        // Returns at once even if an earlier run was unavailable: {unavailable, failed} counts as
        // a verdict, {unavailable, passed} does not.
        if (isFailure(*o)) return std::nullopt;
        if (o->unavailable) {
            if (!first) first = o->unavailable;
        } else if (!(o->ok && o->message == Graders::localCommandMessage)) {
            // Local commands are recognised by their exact message, so an ok outcome with another
            // text counts as a real run.
            ranSomething = true;
        }
    }
    // Reached with nothing run only when each outcome was a local command. The empty list is
    // excluded because it holds no local command either.
    if (!first && !ranSomething && onlyLocal && !outcomes.empty()) return std::string(awsOnlyLocal);
    return first;
}

// The noise goes first because cutting it out can leave blank lines for the second step to
// collapse. The cap comes last, so that noise does not use up the 1500.
std::string cleanTerraform(std::string_view message) {
    std::string s = initNoise().sub(message, "");
    s = blankLines().sub(s, "\n");
    return text::py(text::pyStrip(s), 1500);
}

// An empty problem means there is nothing to report. warning is set only together with a problem
// text, when validate itself succeeded.
struct TerraformProblem {
    std::optional<std::string> problem;
    bool warning = false;
};

// A successful run can still yield a problem: "Warning: Argument is deprecated" contains "warning"
// once lowered, so it becomes a warning. Only the copy is lowered, by ASCII letters alone, so the
// text shown keeps its case and its multibyte characters.
TerraformProblem terraformProblem(bool ok, const std::string& cleaned) {
    if (!ok) return {"terraform validate 실패:\n" + cleaned, false};
    std::string lower = cleaned;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower.find("warning") != std::string::npos)
        return {"terraform validate 경고(사용 중단된 인수 등, 권장 방식으로 바꿀 것):\n" + cleaned, true};
    return {};
}

std::string kubeconformHeader(const ToolSetup& setup) {
    return "kubeconform(Kubernetes " + setup.k8sRelease() + ", strict) 실패:\n";
}

// Reduces AWS CLI output to its error on one line: "usage: aws ...", an empty line and "aws:
// error: bad option" become "aws: error: bad option".
std::string awsErrorText(std::string_view text) {
    std::vector<std::string> kept;
    for (const auto& line : text::pyLines(text)) {
        std::string stripped = text::pyStrip(line);
        if (stripped.empty()) continue;
        bool noise = false;
        // The prefixes are compared with the raw line, not the stripped one, because two of them
        // depend on their leading spaces.
        for (const char* p : {"usage:", "To see help", "  aws help", "  aws <command>"}) noise |= line.starts_with(p);
        if (!noise) kept.push_back(std::move(stripped));
    }
    return text::py(join(kept, " "), 500);
}

// Returns whole block bodies, not commands, because the keys of a check are made from bodies. A
// bare "aws" without a subcommand does not count.
std::vector<std::string> awsCodeBlocks(const CodeAnswer& answer) {
    std::vector<std::string> out;
    for (const auto& b : answer.blocks()) {
        if (!isCommandBlock(b)) continue;
        const auto cmds = Shell::commands(b.body);
        if (std::any_of(cmds.begin(), cmds.end(), [](const Argv& a) { return a.size() > 1 && a[0] == "aws"; }))
            out.push_back(b.body);
    }
    return out;
}

std::vector<std::string> commandBodies(const CodeAnswer& answer) {
    std::vector<std::string> out;
    for (const auto& b : answer.blocks())
        if (isCommandBlock(b)) out.push_back(b.body);
    return out;
}

// docker-compose belongs to the docker check, so a block holding only "docker-compose up" is
// covered by it.
bool matchesWord(const Argv& argv, std::string_view word) {
    return !argv.empty() && (argv[0] == word || (word == "docker" && argv[0] == "docker-compose"));
}

// Lists the code texts a command check covers: first the command blocks that use the word, then
// the workflows with such a run script.
std::vector<std::string> commandCodes(std::string_view word, const std::vector<std::string>& bodies, Graders& graders) {
    std::vector<std::string> out;
    const auto holds = [&](std::string_view script) {
        const auto cmds = Shell::commands(script);
        return std::any_of(cmds.begin(), cmds.end(), [&](const Argv& a) { return matchesWord(a, word); });
    };
    for (const auto& b : bodies)
        if (holds(b)) out.push_back(b);
    // A workflow is listed by its full text, not by the script that matched, so its key equals the
    // one the actionlint check uses for the same file.
    for (const auto& w : graders.workflows()) {
        const auto scripts = CodeAnswer::runScripts(w.doc);
        if (std::any_of(scripts.begin(), scripts.end(), holds)) out.push_back(w.text);
    }
    return out;
}

// The hint is optional: calling an empty std::function would throw, so it is tested first and an
// empty text stands in for it.
std::string awsProblem(const Graders::AwsChecked& r, const InfraVerify::Hint& hint) {
    return "`" + join(r.command.argv, " ") + "` → AWS CLI 오류: " + awsErrorText(r.outcome.message) +
           (hint ? hint(r.command.argv) : std::string());
}

// What runSteps collects. checks holds one entry per tool over the whole answer, and byBlock holds
// the same tools narrowed to one block, filled by lineCheck alone.
struct Steps {
    std::vector<Check> checks;
    std::vector<std::string> missing;
    std::vector<Check> byBlock;
};

// One command line of a line check: its words, its outcome, and what it adds
// to the check's message and problems when it failed.
struct Line {
    // Both pointers are borrowed from the result lists, which must outlive the Line. gather copies
    // the texts it keeps, so a finished Check does not depend on them.
    const Argv* argv = nullptr;
    const ToolOutcome* outcome = nullptr;
    std::string message;
    std::string problem;
};

// How a line check reads the commands of a code text it covers.
using LinesOf = std::function<std::vector<Argv>(const std::string& code)>;

// The check over some lines of a line check: failed when one of them failed,
// else not run for the first reason one of them gives.
Check gather(const std::string& tool, const std::vector<const Line*>& lines, std::string_view separator,
             bool onlyLocal) {
    Check c;
    c.tool = tool;
    std::vector<std::string> messages;
    std::vector<const ToolOutcome*> outcomes;
    for (const Line* l : lines) {
        outcomes.push_back(l->outcome);
        if (!isFailure(*l->outcome)) continue;
        messages.push_back(l->message);
        c.problems.push_back(l->problem);
    }
    // ok only says that no line failed. If the lines could not run, ok is still true and
    // unavailable is set, so readers must test unavailable first. Passed, failed and unavailable
    // lines together give ok == false, one problem and no unavailable reason.
    c.ok = c.problems.empty();
    c.message = join(messages, separator);
    c.unavailable = groupUnavailable(outcomes, onlyLocal);
    return c;
}

// Appends the line check over all `lines`, covering `codes`, and its verdict
// on each of those blocks from the lines the block holds.
void lineCheck(Steps& s, const std::string& tool, const std::vector<Line>& lines, const std::vector<std::string>& codes,
               std::string_view separator, bool onlyLocal, const LinesOf& linesOf) {
    // Without command lines no check is added at all, so the codes are not marked as covered by
    // this tool.
    if (lines.empty()) return;
    std::vector<const Line*> all;
    for (const auto& l : lines) all.push_back(&l);
    Check c = gather(tool, all, separator, onlyLocal);
    c.codes = codeKeys(codes);
    std::unordered_set<std::string> seen;
    for (const auto& code : codes) {
        std::string key = AnswerText::codeKey(code);
        // Equal blocks share one key, and this keeps byBlock to one entry per key from each call.
        if (!seen.insert(key).second) continue;
        // Narrows the verdict to one block: if block A holds a passing command and block B a
        // failing one, the whole check fails while A's own entry still passes.
        std::vector<const Line*> mine;
        for (const Argv& argv : linesOf(code)) {
            // Lines are matched by their words, so linesOf must split and expand a text the same
            // way as the checker's commands were read, or the block finds no lines.
            const auto it = std::find_if(lines.begin(), lines.end(), [&](const Line& l) { return *l.argv == argv; });
            // A command repeated in the block finds the same Line again; the second test keeps its
            // problem from being listed twice.
            if (it != lines.end() && std::find(mine.begin(), mine.end(), &*it) == mine.end()) mine.push_back(&*it);
        }
        // A block with no matching line gets no entry of its own, and blockCheck's callers then
        // fall back to the whole check.
        if (mine.empty()) continue;
        Check b = gather(tool, mine, separator, onlyLocal);
        // Exactly one key, which blockCheck relies on. The key can be moved because seen holds its
        // own copy.
        b.codes = {std::move(key)};
        s.byBlock.push_back(std::move(b));
    }
    s.checks.push_back(std::move(c));
}

// A failure gets two texts: the message puts the error below the command, and the problem is one
// line that ends with the caller's hint.
void awsCheck(Steps& s, const std::vector<Graders::AwsChecked>& results, const std::vector<std::string>& codes,
              const InfraVerify::Hint& hint, const LinesOf& linesOf) {
    std::vector<Line> lines;
    for (const auto& r : results) {
        Line l{&r.command.argv, &r.outcome, {}, {}};
        if (isFailure(r.outcome)) {
            // Appended piece by piece: g++ 12 misreads the chained + here (-Wrestrict).
            l.message = "`";
            l.message.append(join(r.command.argv, " ")).append("`\n").append(awsErrorText(r.outcome.message));
            l.problem = awsProblem(r, hint);
        }
        lines.push_back(std::move(l));
    }
    // The only line check that passes onlyLocal, since a set of purely local AWS commands must not
    // be shown as a pass.
    lineCheck(s, "AWS CLI", lines, codes, "\n\n", true, linesOf);
}

// The commands of each shell block as the answer's whole shell text gives
// them (with what earlier blocks set), by body; a body the whole text cannot
// be split into is read alone.
LinesOf shellLines(const CodeAnswer& answer) {
    static constexpr std::string_view boundary = "ovrane-block-boundary-5e1d";
    const std::vector<std::string> bodies = answer.shBlocks();
    std::string script;
    for (size_t i = 0; i < bodies.size(); ++i) {
        // The marker stands on a line of its own so that the shell reader returns it as a command
        // of one word. Reading all blocks as one script lets a variable set in the first block
        // expand in the second.
        if (i) script.append("\n").append(boundary).append("\n");
        script += bodies[i];
    }
    // Starts with one part for the text before the first marker, so three blocks with two markers
    // give three parts.
    std::vector<std::vector<Argv>> parts(1);
    for (auto& argv : Shell::commands(script)) {
        if (argv.size() == 1 && argv[0] == boundary) parts.emplace_back();
        else parts.back().push_back(std::move(argv));
    }
    auto byBody = std::make_shared<std::unordered_map<std::string, std::vector<Argv>>>();
    // The counts differ when a marker was not read as its own command, for instance inside an
    // unclosed quote. The map then stays empty and each block is read alone.
    if (parts.size() == bodies.size())
        for (size_t i = 0; i < bodies.size(); ++i) {
            auto& kept = (*byBody)[bodies[i]];
            // Blocks with the same body share one entry, which gathers the commands of both, since
            // they may expand differently in each place.
            kept.insert(kept.end(), parts[i].begin(), parts[i].end());
        }
    // The map is held by shared_ptr so that it outlives this function and copies of the returned
    // function share it.
    return [byBody](const std::string& code) {
        const auto it = byBody->find(code);
        return it != byBody->end() ? it->second : Shell::commands(code);
    };
}

// One check of a single file checker's outcome.
Check fileCheck(const std::string& tool, const std::string& header, const ToolOutcome& o,
                const std::vector<std::string>& codes) {
    // The values follow the field order of Check: tool, ok, message, unavailable, warning,
    // problems, codes. Problems and codes have the same type, so swapping them would still
    // compile.
    Check c{tool, o.ok, o.message, o.unavailable, false, {}, codeKeys(codes)};
    if (isFailure(o)) c.problems.push_back(header + o.message);
    return c;
}

// Runs for each k8s answer, with or without YAML; when there are no helm commands, lineCheck adds
// nothing.
void helmStep(Steps& s, Graders& g) {
    const auto& helm = g.helmChecked();
    std::vector<Line> lines;
    for (const auto& h : helm) {
        Line l{&h.argv, &h.outcome, {}, {}};
        if (isFailure(h.outcome)) {
            // Only the shown command is shortened; the Line keeps pointing to the full words that
            // are needed for matching.
            const std::string argv = text::py(join(h.argv, " "), 160);
            l.message = "`" + argv + "`: " + h.outcome.message;
            l.problem = "`" + argv + "` → helm 명령 확인 실패: " + h.outcome.message;
        }
        lines.push_back(std::move(l));
    }
    std::vector<std::string> blocks;
    for (const auto& b : g.answer().blocks()) {
        if (!isCommandBlock(b)) continue;
        const auto cmds = Shell::commands(b.body);
        if (std::any_of(cmds.begin(), cmds.end(), [](const Argv& a) { return !a.empty() && a[0] == "helm"; }))
            blocks.push_back(b.body);
    }
    lineCheck(s, "helm", lines, blocks, "\n", false, shellLines(g.answer()));
}

// The commands of each code text of a CI/CD answer, as its command lines were
// read: a command block alone, a workflow from its run scripts.
LinesOf cicdLines(Graders& g) {
    // Unlike shellLines, each script is read by itself, so nothing set in one block or script
    // carries over to the next.
    auto byText = std::make_shared<std::unordered_map<std::string, std::vector<Argv>>>();
    for (const auto& w : g.workflows()) {
        auto& kept = (*byText)[w.text];
        // A workflow text that occurs twice is already filled in, and appending again would only
        // repeat its commands.
        if (!kept.empty()) continue;
        for (const auto& script : CodeAnswer::runScripts(w.doc)) {
            auto cmds = Shell::commands(script);
            kept.insert(kept.end(), std::make_move_iterator(cmds.begin()), std::make_move_iterator(cmds.end()));
        }
    }
    return [byText](const std::string& code) {
        const auto it = byText->find(code);
        return it != byText->end() ? it->second : Shell::commands(code);
    };
}

// Runs the tools for one domain. Missing code is recorded in missing and not as a failed check, so
// no tool is blamed for it.
Steps runSteps(Graders& g, std::string_view domain, const InfraVerify::Hint& hint) {
    Steps s;
    const CodeAnswer& answer = g.answer();
    if (domain == "terraform") {
        const auto blocks = answer.hclBlocks();
        if (text::pyStrip(join(blocks, "\n")).empty()) {
            s.missing.emplace_back(terraformMissing);
            return s;
        }
        const ToolOutcome& o = g.tfValidate();
        const std::string cleaned = cleanTerraform(o.message);
        TerraformProblem p;
        // An unavailable tool must not reach terraformProblem, which would turn ok == false into a
        // validation failure.
        if (!o.unavailable) p = terraformProblem(o.ok, cleaned);
        Check c{"terraform validate", o.ok, cleaned, o.unavailable, p.warning, {}, codeKeys(blocks)};
        if (p.problem) c.problems.push_back(*p.problem);
        s.checks.push_back(std::move(c));
    } else if (domain == "k8s") {
        const auto blocks = answer.yamlBlocks();
        if (!text::pyStrip(join(blocks, "\n")).empty()) {
            const ToolOutcome& o = g.kubeconform();
            Check c{"kubeconform", o.ok, o.message, o.unavailable, false, {}, codeKeys(blocks)};
            if (isFailure(o)) c.problems.push_back(kubeconformHeader(g.setup()) + text::py(o.message, 1500));
            s.checks.push_back(std::move(c));
        } else {
            // Without YAML, any shell command is enough to avoid the missing text, because an
            // answer made only of commands is valid here.
            const std::string sh = answer.sh();
            if (sh.empty() || Shell::commands(sh).empty()) s.missing.emplace_back(k8sMissing);
        }
        helmStep(s, g);
    } else if (domain == "awscli") {
        if (answer.aws().empty()) {
            s.missing.emplace_back(awsMissing);
            return s;
        }
        awsCheck(s, g.awsChecked(), awsCodeBlocks(answer), hint, shellLines(answer));
    } else {
        // Any other domain name lands here, not just "cicd". check() turns such names away before
        // this point, while report() lets them through.
        if (!g.workflows().empty()) {
            std::vector<std::string> texts;
            for (const auto& w : g.workflows()) texts.push_back(w.text);
            s.checks.push_back(fileCheck("actionlint", "actionlint 실패:\n", g.actionlint(), texts));
        }
        if (!g.composeFiles().empty()) {
            std::vector<std::string> texts;
            for (const auto& f : g.composeFiles()) texts.push_back(f.text);
            s.checks.push_back(fileCheck("docker compose config", "docker compose config 실패:\n", g.composeConfig(), texts));
        }
        if (!g.dockerfiles().empty())
            s.checks.push_back(fileCheck("hadolint", "hadolint 오류(error 수준):\n", g.hadolint(), g.dockerfiles()));
        const auto bodies = commandBodies(answer);
        const auto& cicd = g.cicdChecked();
        // Built once and shared by the gh, docker and AWS checks below, so all three read the code
        // texts alike.
        const LinesOf linesOf = cicdLines(g);
        for (const char* kind : {"gh", "docker"}) {
            std::vector<Line> lines;
            for (const auto& e : cicd) {
                // The checked list mixes both kinds; splitting it gives each tool its own check,
                // with gh before docker in the report.
                if (e.kind != kind) continue;
                Line l{&e.argv, &e.outcome, {}, {}};
                if (isFailure(e.outcome)) {
                    l.message = e.outcome.message;
                    l.problem = std::string(kind) + " 명령 확인 실패: " + e.outcome.message;
                }
                lines.push_back(std::move(l));
            }
            lineCheck(s, kind, lines, commandCodes(kind, bodies, g), "\n", false, linesOf);
        }
        std::vector<Shell::AwsCommand> aws;
        for (const auto& argv : g.cicdCommands())
            if (argv.size() > 1 && argv[0] == "aws") aws.emplace_back(argv);
        // The results are used only within this call, so the pointers awsCheck takes into them
        // stay valid until it returns.
        if (!aws.empty()) awsCheck(s, g.checkAws(aws), commandCodes("aws", bodies, g), hint, linesOf);
    }
    return s;
}

const char* uncheckedReason(std::string_view lang) {
    return isShellLanguage(lang) ? "명령은 실행해 보지 않아요" : "이 코드는 검사하지 않아요";
}

// Checks of single command lines (help texts, the AWS CLI); the others check
// a whole file of their kind.
bool isLineCheck(std::string_view tool) { return tool == "helm" || tool == "AWS CLI" || tool == "gh" || tool == "docker"; }

// A line check's verdict on the block of `key`, when the report has one.
const Check* blockCheck(const InfraVerify::Report& report, const Check& check, const std::string& key) {
    // File checks never have entries in byBlock. The returned pointer refers into the report and
    // lasts only as long as byBlock is unchanged.
    if (!isLineCheck(check.tool)) return nullptr;
    for (const auto& b : report.byBlock)
        if (b.tool == check.tool && b.codes.size() == 1 && b.codes.front() == key) return &b;
    return nullptr;
}

// Blocks whose own checker could not run, each with the first such reason, in
// the order the checks name them. A file's own checker is its file check (a
// workflow's actionlint, not the gh check of one of its run: lines); a command
// block's are the line checks that cover it, and with `perBlock` only the
// lines the block holds count. A check that met only local commands had
// nothing to run and leaves no gap.
std::vector<std::pair<std::string, std::string>> ownGaps(const InfraVerify::Report& report, bool perBlock) {
    // Collects the keys of file checks first, whether or not those checks ran, so the loop below
    // can ignore line checks on the same files.
    std::unordered_set<std::string> files;
    for (const auto& c : report.checks)
        if (!isLineCheck(c.tool)) files.insert(c.codes.begin(), c.codes.end());
    std::vector<std::pair<std::string, std::string>> gaps;
    std::unordered_set<std::string> seen;
    for (const auto& c : report.checks) {
        for (const auto& key : c.codes) {
            const Check* own = perBlock ? blockCheck(report, c, key) : nullptr;
            const auto& unavailable = own ? own->unavailable : c.unavailable;
            if (!unavailable || *unavailable == awsOnlyLocal) continue;
            // If actionlint ran and gh could not, the workflow leaves no gap; if actionlint could
            // not run, it does, even when gh passed. A skipped line check does not enter the key
            // in seen, so a later file check can still record its reason.
            if (!(isLineCheck(c.tool) && files.count(key)) && seen.insert(key).second) gaps.emplace_back(key, *unavailable);
        }
    }
    return gaps;
}

// Orders verdicts by how much they should count for a block: a higher rank replaces a lower one. A
// pass outranks "not verified", which is why blockResults has to go over the gaps afterwards.
int rank(const VerifyResult& r) {
    switch (r.kind()) {
    case VerifyResult::Kind::passed:
    case VerifyResult::Kind::fixedAndPassed: return 2;
    case VerifyResult::Kind::warning: return 3;
    case VerifyResult::Kind::failed: return 4;
    case VerifyResult::Kind::notVerified: return 1;
    case VerifyResult::Kind::stopped: return 0;
    }
    return 0;
}

// Drops later duplicates and keeps the order: helm, gh, helm becomes helm, gh. The key function
// must give a string.
template <typename T, typename Key>
std::vector<T> firstOfEach(const std::vector<T>& items, Key key) {
    std::vector<T> out;
    std::unordered_set<std::string> seen;
    for (const auto& i : items)
        if (seen.insert(key(i)).second) out.push_back(i);
    return out;
}

}  // namespace

// Tests unavailable alone, because a line check that could not run can still have ok set.
std::vector<Check> InfraVerify::Report::ran() const {
    std::vector<Check> out;
    for (const auto& c : checks)
        if (!c.unavailable) out.push_back(c);
    return out;
}

// Leaves out the missing-code texts, which stay in the report's own list.
std::vector<std::string> InfraVerify::Report::problems() const {
    std::vector<std::string> out;
    for (const auto& c : checks)
        if (!c.unavailable) out.insert(out.end(), c.problems.begin(), c.problems.end());
    return out;
}

// Names the tools that ran, whether they passed or failed; the result is empty when none did.
std::string InfraVerify::Report::toolNames() const {
    std::vector<std::string> tools;
    for (const auto& c : checks)
        if (!c.unavailable) tools.push_back(c.tool);
    return join(firstOfEach(tools, [](const std::string& t) { return t; }), " \u00b7 ");
}

// Takes the reason of each check that did not run, including the one for purely local AWS commands
// that ownGaps leaves out.
std::vector<std::string> InfraVerify::Report::gaps() const {
    std::vector<std::string> reasons;
    for (const auto& c : checks)
        if (c.unavailable) reasons.push_back(*c.unavailable);
    return firstOfEach(reasons, [](const std::string& t) { return t; });
}

// The order decides for mixed answers. Workflows and compose files are YAML too, so they are
// tested before k8s, which would otherwise claim them; an answer with both HCL and YAML is
// "terraform".
std::optional<std::string> InfraVerify::domainForCode(std::string_view answer) {
    const CodeAnswer a{std::string(answer)};
    if (!join(a.hclBlocks(), "\n").empty()) return "terraform";
    if (!a.workflows().empty() || !a.composeFiles().empty() || !a.dockerfiles().empty()) return "cicd";
    if (!join(a.yamlBlocks(), "\n").empty()) return "k8s";
    if (!a.aws().empty()) return "awscli";
    return std::nullopt;
}

// A fixed label that needs no run. Unknown domains get the CI/CD names, matching the last branch
// of runSteps.
std::string InfraVerify::toolsFor(std::string_view domain) {
    if (domain == "terraform") return "terraform validate";
    if (domain == "k8s") return "kubeconform";
    if (domain == "awscli") return "AWS CLI";
    return "actionlint \u00b7 hadolint";
}

InfraVerify::Report InfraVerify::report(std::string_view answer, std::string_view domain, const Hint& hint,
                                        const ToolSetup& setup, const sys::CommandRunner& runner, std::stop_token stop,
                                        std::shared_ptr<CheckMemo> memo) {
    const auto start = std::chrono::steady_clock::now();
    Graders g(CodeAnswer(std::string(answer)), setup, runner, stop);
    g.setMemo(std::move(memo));
    // The deadline counts from the same start as seconds, so setting up the Graders uses part of
    // the budget.
    g.setDeadline(start + reportBudget);
    Steps steps = runSteps(g, domain, hint);
    Report r;
    // A stopped run drops its partial checks and returns only the elapsed time, so half a run
    // cannot look like a verdict.
    if (stop.stop_requested()) {
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return r;
    }
    r.checks = std::move(steps.checks);
    r.missing = std::move(steps.missing);
    r.byBlock = std::move(steps.byBlock);
    // Blocks of checks that could not run count as covered too, since the check itself already
    // carries the reason.
    std::unordered_set<std::string> covered;
    for (const auto& c : r.checks) covered.insert(c.codes.begin(), c.codes.end());
    std::unordered_set<std::string> listed;
    for (const auto& b : g.answer().blocks()) {
        std::string key = AnswerText::codeKey(b.body);
        // Skips blocks with an empty key, blocks that have a check, and repeats of a block already
        // listed.
        if (key.empty() || covered.count(key) || !listed.insert(key).second) continue;
        r.unchecked.push_back({std::move(key), uncheckedReason(b.lang)});
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    g.cleanUp();
    return r;
}

std::vector<std::string> InfraVerify::check(std::string_view answer, std::string_view domain, const Hint& hint,
                                            const ToolSetup& setup, const sys::CommandRunner& runner,
                                            std::stop_token stop, std::shared_ptr<CheckMemo> memo) {
    // CI/CD and unknown domains give an empty list without running a tool. Empty therefore means
    // nothing to repair, not that the code passed; a stopped run gives the same.
    if (domain != "terraform" && domain != "k8s" && domain != "awscli") return {};
    Graders g(CodeAnswer(std::string(answer)), setup, runner, stop);
    g.setMemo(std::move(memo));
    g.setDeadline(std::chrono::steady_clock::now() + reportBudget);
    const Steps steps = runSteps(g, domain, hint);
    if (stop.stop_requested()) return {};
    std::vector<std::string> out;
    for (const auto& c : steps.checks)
        if (!c.unavailable) out.insert(out.end(), c.problems.begin(), c.problems.end());
    // Missing code comes after the tool problems and is returned as a problem too, so a repair can
    // ask for the block.
    out.insert(out.end(), steps.missing.begin(), steps.missing.end());
    g.cleanUp();
    return out;
}

// Expects at least one problem: with an empty list the text would still announce problems but name
// none.
std::string InfraVerify::repairPrompt(const std::vector<std::string>& problems) {
    std::vector<std::string> items;
    for (const auto& p : problems) items.push_back("- " + p);
    return "방금 답의 코드를 실제 도구로 검사했더니 아래 문제가 나왔다.\n\n" + join(items, "\n\n") +
           "\n\n문제를 고친 전체 답을 다시 써라. 질문의 요구 사항은 그대로 지키고, 고친 코드는 코드 블록에 빠짐없이 넣는다. "
           "코드에서 쓰는 변수·리소스는 모두 같은 코드 안에서 선언한다.";
}

// Weighs the whole report in a fixed order: any failure, then the first warning, then code whose
// own checker could not run, and only then a pass.
std::optional<VerifyResult> InfraVerify::result(const Report& report, int64_t fixes) {
    const auto ran = report.ran();
    if (!ran.empty()) {
        std::vector<std::string> tools, messages;
        int64_t errors = 0;
        for (const auto& c : ran) {
            if (c.ok) continue;
            tools.push_back(c.tool);
            messages.push_back(c.message);
            // A failed check without problem texts still counts as one error, so checks with three
            // and zero problems give four.
            errors += c.problems.empty() ? 1 : static_cast<int64_t>(c.problems.size());
        }
        if (!tools.empty())
            return VerifyResult::failed(join(firstOfEach(tools, [](const std::string& t) { return t; }), " \u00b7 "),
                                        join(messages, "\n\n"), errors);
        for (const auto& c : ran)
            if (c.warning) return VerifyResult::warning(c.tool, c.message);
        // Passing checks of some lines are no pass for code whose own checker
        // could not run.
        if (const auto gaps = ownGaps(report, false); !gaps.empty()) return VerifyResult::notVerified(gaps.front().second);
        if (fixes > 0) return VerifyResult::fixedAndPassed(report.toolNames(), fixes);
        return VerifyResult::passed(report.toolNames());
    }
    // No check ran from here on, so the first reason found is used: an unavailable tool, then an
    // unchecked block, then missing code.
    if (const auto gaps = report.gaps(); !gaps.empty()) return VerifyResult::notVerified(gaps.front());
    if (!report.unchecked.empty()) return VerifyResult::notVerified(report.unchecked.front().reason);
    if (!report.missing.empty()) return VerifyResult::notVerified("검사할 코드가 없어요");
    // The report is wholly empty, as after a stopped run, and there is nothing to show.
    return std::nullopt;
}

std::vector<CodeCheck> InfraVerify::blockResults(const Report& report, int64_t fixes) {
    std::vector<std::string> order;
    std::unordered_map<std::string, VerifyResult> verdicts;
    // unavailable is tested before ok because a check that could not run may have either value of
    // ok.
    const auto verdict = [&](const Check& c) {
        return c.unavailable ? VerifyResult::notVerified(*c.unavailable)
               : !c.ok       ? VerifyResult::failed(c.tool, c.message,
                                                    c.problems.empty() ? 1 : static_cast<int64_t>(c.problems.size()))
               : c.warning   ? VerifyResult::warning(c.tool, c.message)
               : fixes > 0   ? VerifyResult::fixedAndPassed(c.tool, fixes)
                             : VerifyResult::passed(c.tool);
    };
    for (const auto& c : report.checks) {
        const VerifyResult whole = verdict(c);
        for (const auto& key : c.codes) {
            const Check* own = blockCheck(report, c, key);
            // Prefers the verdict from the block's own lines, so a failure in another block does
            // not mark this one.
            VerifyResult v = own ? verdict(*own) : whole;
            auto it = verdicts.find(key);
            if (it == verdicts.end()) {
                // The map has no order, so the first mention of each key is recorded here and sets
                // the order of the output.
                order.push_back(key);
                verdicts.emplace(key, std::move(v));
            } else if (rank(v) > rank(it->second)) {
                // The worst verdict wins: an actionlint pass (2) gives way to a gh failure (4). On
                // a tie the earlier check stays, and with it its tool name.
                it->second = std::move(v);
            }
        }
    }
    // A block whose own checker could not run is not passed by checks of some
    // of its lines; a failure or a warning they found still stands.
    for (const auto& [key, reason] : ownGaps(report, true)) {
        auto it = verdicts.find(key);
        if (it != verdicts.end() && (it->second.kind() == VerifyResult::Kind::passed ||
                                     it->second.kind() == VerifyResult::Kind::fixedAndPassed))
            it->second = VerifyResult::notVerified(reason);
    }
    for (const auto& u : report.unchecked) {
        // A block that already has a verdict keeps it; the others follow after the checked ones.
        if (verdicts.count(u.code)) continue;
        order.push_back(u.code);
        verdicts.emplace(u.code, VerifyResult::notVerified(u.reason));
    }
    std::vector<CodeCheck> out;
    out.reserve(order.size());
    for (const auto& key : order) out.push_back({key, verdicts.at(key)});
    return out;
}

}  // namespace ovrane::checks
