// A whole answer whose draft has one wrong AWS CLI line and is repaired,
// through the answer pipeline with a scripted model and the real checkers
// (Debian's aws, found on the search path as the program finds it), against
// the same answer whose draft needs no repair: what the repair round's
// verification adds. A third run verifies the repair with nothing shared with
// the draft's verification, as each verification did on its own before.
// Prints the ratios at the end.
#include "ovrane/engine/infra_answer_engine.h"
#include "ovrane/engine/infra_services.h"
#include "ratio_reporter.h"
#include "scripted.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

using namespace ovrane;
using namespace ovrane::engine;
using namespace ovrane::engine::testing;

const std::string kPolicy = R"({
  "Version": "2012-10-17",
  "Statement": [
    {
      "Sid": "PublicRead",
      "Effect": "Allow",
      "Principal": "*",
      "Action": "s3:GetObject",
      "Resource": "arn:aws:s3:::my-site-2024/*"
    }
  ]
}
)";

// Nine commands, as the answers that showed the repeated runs had.
std::string answer(const std::string& syncOption) {
    return "정적 사이트를 S3와 CloudFront로 배포하는 순서입니다.\n\n버킷 정책은 `policy.json`으로 저장합니다.\n\n```json\n" +
           kPolicy +
           "```\n\n```bash\n"
           "aws s3api create-bucket --bucket my-site-2024 --region ap-northeast-2 "
           "--create-bucket-configuration LocationConstraint=ap-northeast-2\n"
           "aws s3api put-public-access-block --bucket my-site-2024 --public-access-block-configuration "
           "BlockPublicAcls=true,IgnorePublicAcls=true,BlockPublicPolicy=false,RestrictPublicBuckets=false\n"
           "aws s3api put-bucket-versioning --bucket my-site-2024 --versioning-configuration Status=Enabled\n"
           "aws s3api put-bucket-policy --bucket my-site-2024 --policy file://policy.json\n"
           "aws s3 sync ./dist s3://my-site-2024 " +
           syncOption +
           "\n"
           "aws s3 ls s3://my-site-2024 --recursive --summarize\n"
           "aws cloudfront create-invalidation --distribution-id E1ABCDEF234567 --paths \"/*\"\n"
           "aws cloudfront get-distribution --id E1ABCDEF234567 --query 'Distribution.Status'\n"
           "aws s3api get-bucket-versioning --bucket my-site-2024\n"
           "```\n\n배포가 끝나면 CloudFront 주소로 접속해 확인하세요.\n";
}

const std::string kDraft = answer("--delete-removed");
const std::string kRepaired = answer("--delete");

// The real verifier with nothing shared between an answer's verifications.
class Unshared : public AnswerVerifier {
public:
    std::optional<std::string> domainForCode(std::string_view a) const override { return real_->domainForCode(a); }
    std::string toolsFor(std::string_view d) const override { return real_->toolsFor(d); }
    VerifyReport report(std::string_view a, std::string_view d, const Hint& h, std::stop_token s) const override {
        return real_->report(a, d, h, std::move(s));
    }
    std::optional<std::string> versionOf(std::string_view t, std::stop_token s) const override {
        return real_->versionOf(t, std::move(s));
    }
    std::string repairPrompt(const std::vector<std::string>& p) const override { return real_->repairPrompt(p); }
    std::optional<VerifyResult> result(const VerifyReport& r, int64_t f) const override { return real_->result(r, f); }
    std::vector<CodeCheck> blockResults(const VerifyReport& r, int64_t f) const override {
        return real_->blockResults(r, f);
    }

private:
    std::shared_ptr<const AnswerVerifier> real_ = InfraServices::verifier();
};

void runAnswer(benchmark::State& state, std::vector<ScriptedReply> replies,
               const std::shared_ptr<const AnswerVerifier>& verifier) {
    auto knowledge = std::make_shared<ScriptedKnowledge>();
    for (auto _ : state) {
        auto model = std::make_shared<ScriptedModel>(ModelScript{{}, replies});
        InfraAnswerEngine engine(std::nullopt, nullptr, "시스템",
                                 [model](const InfraAnswerEngine::Progress&, std::stop_token) { return model; },
                                 {verifier, knowledge});
        AnswerStream stream = engine.answer("AWS CLI로 정적 사이트를 S3와 CloudFront에 배포하는 명령을 알려 주세요", {});
        size_t events = 0;
        while (auto e = stream.next()) ++events;
        benchmark::DoNotOptimize(events);
    }
}

void DraftAlone(benchmark::State& state) {
    runAnswer(state, {{ScriptStep::piece(kRepaired)}}, InfraServices::verifier());
}
void DraftAndRepair(benchmark::State& state) {
    runAnswer(state, {{ScriptStep::piece(kDraft)}, {ScriptStep::piece(kRepaired)}}, InfraServices::verifier());
}
void DraftAndRepairUnshared(benchmark::State& state) {
    runAnswer(state, {{ScriptStep::piece(kDraft)}, {ScriptStep::piece(kRepaired)}}, std::make_shared<Unshared>());
}

BENCHMARK(DraftAlone)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(DraftAndRepair)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(DraftAndRepairUnshared)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ovrane::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.ratio("DraftAndRepair", "DraftAlone");
    reporter.ratio("DraftAndRepairUnshared", "DraftAlone");
    return 0;
}
