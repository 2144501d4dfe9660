// Checks that start while the model still writes: a reply's code is checked
// from the moment its block closes, and the answer's events are exactly those
// of checking the finished text; a reply whose later text changes the domain
// or the blocks is checked again as it ends, and a cancelled answer leaves no
// checker running. Each case runs twice, with checkers that tell what their
// report reads (early) and with the same checkers that cannot (late).
#include "ovrane/engine/infra_services.h"

#include "../pipeline_harness.h"
#include "../support/fake_tools.h"
#include "ovrane/kit/text/rx.h"
#include "ovrane/verify/code_answer.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

namespace ovrane::engine::testing {
namespace {

using ::testing::ElementsAreArray;
using Clock = std::chrono::steady_clock;

// Checkers whose report follows from the code alone: one "lint" check per
// block, failing when the block holds "bad"; the domain of the code is
// terraform with an hcl block, k8s with a yaml one. Records the texts whose
// report ran to its end.
class CodeVerifier : public ScriptedVerifier {
public:
    explicit CodeVerifier(bool early) {
        if (early) {
            input = [](std::string_view answer, std::string_view domain) {
                std::string out(domain);
                for (const auto& b : verify::CodeAnswer::fencedBlocks(answer)) out += "\n" + b.lang + "\n" + b.body;
                return std::optional<std::string>(out);
            };
        }
    }

    std::optional<std::string> domainForCode(std::string_view answer) const override {
        std::optional<std::string> domain;
        for (const auto& b : verify::CodeAnswer::fencedBlocks(answer)) {
            if (b.lang == "hcl") return "terraform";
            if (b.lang == "yaml") domain = "k8s";
        }
        return domain;
    }

    VerifyReport report(std::string_view answer, std::string_view domain, const Hint&,
                        std::stop_token stop) const override {
        VerifyReport r;
        r.seconds = 0.5;
        for (const auto& b : verify::CodeAnswer::fencedBlocks(answer)) {
            const bool bad = b.body.find("bad") != std::string::npos;
            r.checks.push_back(bad ? failedCheck("lint", std::string(domain) + " 오류", {"bad 줄"}, {b.body})
                                   : passedCheck("lint", {b.body}));
        }
        if (!stop.stop_requested()) {
            std::lock_guard lock(mutex_);
            checked_.emplace_back(answer);
        }
        return r;
    }

    std::vector<std::string> checked() const {
        std::lock_guard lock(mutex_);
        return checked_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::vector<std::string> checked_;
};

const std::string kBlock = "```hcl\nresource \"aws_s3_bucket\" \"b\" {}\n```";
const std::string kBad = "```hcl\nresource \"aws_s3_bucket\" \"bad\" {}\n```";
const std::string kFixed = "```hcl\nresource \"aws_s3_bucket\" \"fixed\" {}\n```";
const std::string kYaml = "```yaml\nkind: Pod\n```";

bool isSubsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
    size_t at = 0;
    for (const std::string& item : whole)
        if (at < part.size() && part[at] == item) ++at;
    return at == part.size();
}

TEST(EarlyChecks, SameEventsAsCheckingTheFinishedText) {
    struct Row {
        const char* name;
        std::string question;
        std::vector<ScriptedReply> replies;
        // The texts checked when checks start early, in order.
        std::vector<std::string> early;
    };
    const Row rows[] = {
        {"one block, then prose: the draft's report is the one started at its fence",
         "Terraform으로 S3 버킷을 만들어 주세요",
         {pieces({"버킷이에요.\n```hcl\nresource \"aws_s3_bucket\" \"b\" {}\n", "```", "\n이렇게 쓰면 돼요."})},
         {"버킷이에요.\n" + kBlock}},
        {"a failing draft and its repair, each checked from its fence",
         "Terraform으로 S3 버킷을 만들어 주세요",
         {pieces({"초안.\n" + kBad, "\n설명."}), pieces({"고침.\n" + kBlock, "\n설명."})},
         {"초안.\n" + kBad, "고침.\n" + kBlock}},
        {"a second block later: checked again with both",
         "Terraform으로 S3 버킷을 만들어 주세요",
         {pieces({"하나.\n" + kBlock, "\n둘.\n", kBad, "\n끝."}), pieces({"고침.\n" + kFixed, "\n끝."})},
         {"하나.\n" + kBlock, "하나.\n" + kBlock + "\n둘.\n" + kBad, "고침.\n" + kFixed}},
        {"a repair with code already checked takes that report",
         "Terraform으로 S3 버킷을 만들어 주세요",
         {pieces({"하나.\n" + kBlock, "\n둘.\n" + kBad, "\n끝."}), pieces({"고침.\n" + kBlock, "\n끝."})},
         {"하나.\n" + kBlock, "하나.\n" + kBlock + "\n둘.\n" + kBad, "고침.\n" + kBlock}},
        {"the domain changes with a later block",
         "이거 어떻게 해요?",
         {pieces({"먼저.\n" + kYaml, "\n다음.\n" + kBlock, "\n끝."})},
         {"먼저.\n" + kYaml, "먼저.\n" + kYaml + "\n다음.\n" + kBlock}},
        {"the fence repair is checked, not the raw fence",
         "Terraform으로 S3 버킷을 만들어 주세요",
         {pieces({"```\nresource \"aws_s3_bucket\" \"b\" {}\n```", "\n끝."})},
         {kBlock}},
        {"a fence split over two pieces",
         "Terraform으로 S3 버킷을 만들어 주세요",
         {pieces({"```hcl\nresource \"aws_s3_bucket\" \"b\" {}\n`", "``", "\n끝."})},
         {kBlock}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> events[2];
        for (const bool early : {false, true}) {
            Harness h(ModelScript{{}, row.replies});
            auto verifier = std::make_shared<CodeVerifier>(early);
            h.verifier = verifier;
            Collected got = h.run(row.question);
            EXPECT_EQ(got.error, "");
            events[early] = got.events;
            if (early) {
                // Runs that newer code stopped are not counted.
                const auto checked = verifier->checked();
                EXPECT_TRUE(isSubsequence(checked, row.early)) << ::testing::PrintToString(checked);
                ASSERT_FALSE(checked.empty());
                // The last code was checked, unless the same code was, whole, before.
                if (checked.back() != row.early.back()) {
                    const std::string input = *verifier->input(row.early.back(), "terraform");
                    EXPECT_TRUE(std::any_of(checked.begin(), checked.end(), [&](const std::string& c) {
                        return *verifier->input(c, "terraform") == input;
                    })) << ::testing::PrintToString(checked);
                }
            }
        }
        EXPECT_THAT(events[1], ElementsAreArray(events[0]));
        EXPECT_NE(std::find(events[0].begin(), events[0].end(), "done"), events[0].end());
    }
}

// The steps with their seconds ("· 0.3초") taken out: two runs of a real tool
// take their own time.
std::vector<std::string> withoutSeconds(const std::vector<std::string>& events) {
    static const text::Rx seconds(R"( · [0-9]+\.[0-9]초)", 0);
    std::vector<std::string> out;
    for (const std::string& e : events) out.push_back(seconds.sub(e, ""));
    return out;
}

// The real verification library that cannot tell what its reports read.
class LateVerifier : public AnswerVerifier {
public:
    std::shared_ptr<const AnswerVerifier> real = InfraServices::verifier();
    std::optional<std::string> domainForCode(std::string_view a) const override { return real->domainForCode(a); }
    std::string toolsFor(std::string_view d) const override { return real->toolsFor(d); }
    VerifyReport report(std::string_view a, std::string_view d, const Hint& h, std::stop_token s) const override {
        return real->report(a, d, h, s);
    }
    std::optional<std::string> versionOf(std::string_view t, std::stop_token s) const override {
        return real->versionOf(t, s);
    }
    std::string repairPrompt(const std::vector<std::string>& p) const override { return real->repairPrompt(p); }
    std::optional<VerifyResult> result(const VerifyReport& r, int64_t f) const override { return real->result(r, f); }
    std::vector<CodeCheck> blockResults(const VerifyReport& r, int64_t f) const override {
        return real->blockResults(r, f);
    }
};

size_t lines(const std::filesystem::path& file) {
    if (!std::filesystem::exists(file)) return 0;
    const std::string text = ovrane::testing::readFile(file);
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(EarlyChecks, RealCheckersReadOnlyTheCode) {
    // A stand-in terraform that logs each validate and rejects a module that
    // holds "bad"; the checks library runs it as the real one.
    struct Row {
        const char* name;
        std::vector<ScriptedReply> replies;
        size_t validatesEarly;  // validate runs when checks start early
    };
    const std::string intro = "버킷이에요.\n";
    const Row rows[] = {
        {"prose after the block does not matter", {pieces({intro + kBlock, "\n이렇게 쓰면 돼요."})}, 1},
        {"a failing draft and its repair", {pieces({intro + kBad, "\n설명."}), pieces({intro + kBlock, "\n설명."})}, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> events[2];
        size_t validates[2] = {0, 0};
        for (const bool early : {false, true}) {
            FakeToolFolder tools;
            const auto log = tools.path() / "validates";
            tools.tool("terraform",
                       "case \"$*\" in *validate*) echo run >> '" + log.string() +
                           "'\n  if grep -q bad main.tf; then\n"
                           "    echo '{\"valid\":false,\"diagnostics\":[{\"severity\":\"error\",\"summary\":\"bad\"}]}'\n"
                           "  else echo '{\"valid\":true,\"diagnostics\":[]}'; fi;;\nesac\nexit 0\n");
            auto model = std::make_shared<ScriptedModel>(ModelScript{{}, row.replies});
            std::shared_ptr<const AnswerVerifier> verifier =
                early ? InfraServices::verifier() : std::make_shared<LateVerifier>();
            InfraAnswerEngine engine(std::nullopt, nullptr, "시스템",
                                     [model](const InfraAnswerEngine::Progress&, std::stop_token) { return model; },
                                     {verifier, std::make_shared<ScriptedKnowledge>()});
            AnswerStream stream = engine.answer("Terraform으로 S3 버킷을 만들어 주세요", {});
            const Collected got = collect(stream);
            ASSERT_TRUE(model->waitSettled(1));
            EXPECT_EQ(got.error, "");
            events[early] = withoutSeconds(got.events);
            validates[early] = lines(log);
        }
        EXPECT_THAT(events[1], ElementsAreArray(events[0]));
        EXPECT_EQ(validates[0], row.replies.size());
        EXPECT_EQ(validates[1], row.validatesEarly);
    }
}

TEST(EarlyChecks, CancellingWhileTheModelWritesLeavesNoChecker) {
    // The block has closed and its terraform runs; the model is still writing
    // when the answer is cancelled.
    FakeToolFolder tools;
    const auto pidFile = tools.path() / "group";
    hangingTerraform(tools, pidFile);
    ScriptedReply draft = pieces({"버킷이에요.\n" + kBlock, "\n설명을 쓰는 중"});
    draft.push_back(ScriptStep::hold());
    auto model = std::make_shared<ScriptedModel>(ModelScript{{}, {draft}});
    InfraAnswerEngine engine(std::nullopt, nullptr, "시스템",
                             [model](const InfraAnswerEngine::Progress&, std::stop_token) { return model; },
                             {InfraServices::verifier(), std::make_shared<ScriptedKnowledge>()});
    AnswerStream stream = engine.answer("Terraform으로 S3 버킷을 만들어 주세요", {});
    std::stop_source cancel;
    std::vector<std::string> events;
    int group = 0;
    while (auto e = stream.next(cancel.get_token())) {
        events.push_back(eventText(*e));
        if (events.back() == "token:\n설명을 쓰는 중" && !cancel.stop_requested()) {
            group = waitForGroup(pidFile);
            cancel.request_stop();
        }
    }
    ASSERT_GT(group, 0) << ::testing::PrintToString(events);
    EXPECT_FALSE(std::any_of(events.begin(), events.end(), [](const std::string& e) { return e.starts_with("stage:verify"); }));
    ASSERT_TRUE(model->waitSettled(1));
    EXPECT_EQ(model->cutShort(), 1);
    EXPECT_EQ(model->finishedCount(), 1);
    EXPECT_TRUE(ovrane::testing::groupGoneWithin(group, 1.5));
}

}  // namespace
}  // namespace ovrane::engine::testing
