#include "ovrane/kit/answer/preview_answer_engine.h"

#include <algorithm>
#include <cmath>

namespace ovrane {

const std::string_view PreviewAnswerEngine::text =
    "미리보기 답이에요. 아직 모델을 연결하지 않아서, 화면을 확인하려고 정해 둔 답을 보여 드려요.\n"
    "\n"
    "S3 버킷을 만드는 Terraform 예시예요.\n"
    "\n"
    "```hcl\n"
    "resource \"aws_s3_bucket\" \"logs\" {\n"
    "  bucket = \"ovrane-preview-logs\"\n"
    "}\n"
    "\n"
    "# 공개 접근을 모두 막아요\n"
    "resource \"aws_s3_bucket_public_access_block\" \"logs\" {\n"
    "  bucket                  = aws_s3_bucket.logs.id\n"
    "  block_public_acls       = true\n"
    "  block_public_policy     = true\n"
    "  ignore_public_acls      = true\n"
    "  restrict_public_buckets = true\n"
    "}\n"
    "```\n"
    "\n"
    "적용하기 전에 `terraform plan`으로 확인해 주세요."
;

namespace {

using std::chrono::nanoseconds;

// The longest pause a run takes; a larger pace (or an infinite one) waits this
// long, which keeps the conversion to an integer count defined.
constexpr double longestPauseSeconds = 365.0 * 24 * 3600;

// To the nearest nanosecond, so that 1.5 × 0.6 s is 0.9 s and not a hair less.
nanoseconds seconds(double s) {
    if (!(s > 0)) return nanoseconds(0);
    return nanoseconds(std::llround(std::min(s, longestPauseSeconds) * 1e9));
}

// The pause after each token: pace × 40 whole milliseconds, truncated.
nanoseconds tokenPause(double pace) {
    double ms = std::trunc(std::min(pace * 40, longestPauseSeconds * 1000));
    return std::chrono::milliseconds(static_cast<int64_t>(ms));
}

bool realPause(const AnswerStream::Continuation& out, nanoseconds d) { return out.pause(d); }

VerifyStep infoStep(int64_t id, std::string title) {
    return VerifyStep{id, std::move(title), std::nullopt, VerifyStep::Kind::info, {}};
}

}  // namespace

PreviewAnswerEngine::PreviewAnswerEngine(double pace, Pause pause)
    : pace_(pace), pause_(pause ? std::move(pause) : Pause(realPause)) {}

AnswerStream PreviewAnswerEngine::answer(std::string_view, const std::vector<Exchange>&) const {
    return AnswerStream([engine = *this](const AnswerStream::Continuation& out) { engine.run(out); });
}

void PreviewAnswerEngine::run(const AnswerStream::Continuation& out) const {
    // Elapsed time comes from the steady clock, so a clock change cannot make it negative.
    const auto start = std::chrono::steady_clock::now();
    const bool paced = pace_ > 0;
    auto pause = [&](nanoseconds d) { return !paced || pause_(out, d); };

    out.yield(AnswerEvent::stage(AnswerStage::search, "지식베이스에서 자료를 찾는 중이에요"));
    if (!pause(seconds(pace_))) return;
    const std::string detail = "Terraform AWS provider · 미리보기";
    out.yield(AnswerEvent::sources({Source{"aws_s3_bucket", detail}, Source{"aws_s3_bucket_public_access_block", detail}}));
    out.yield(AnswerEvent::stage(AnswerStage::write, "답을 쓰는 중이에요"));

    // Tokens are the runs between single spaces, empty runs kept, each followed by a space.
    const nanoseconds perToken = paced ? tokenPause(pace_) : nanoseconds(0);
    size_t from = 0;
    for (;;) {
        if (out.stopped()) return;
        size_t to = text.find(' ', from);
        std::string_view piece = text.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from);
        out.yield(AnswerEvent::token(std::string(piece) + " "));
        if (!pause(perToken)) return;
        if (to == std::string_view::npos) break;
        from = to + 1;
    }

    out.yield(AnswerEvent::final(std::string(text)));
    out.yield(AnswerEvent::stage(AnswerStage::verify, "terraform validate로 검증하는 중이에요"));
    out.yield(AnswerEvent::verifyStep(infoStep(1, "출처 2건을 찾았어요")));
    out.yield(AnswerEvent::verifyStep(infoStep(2, "초안을 썼어요")));
    if (!pause(seconds(1.5 * pace_))) return;
    out.yield(AnswerEvent::verifyStep(VerifyStep{3, "미리보기라 실제 검사는 하지 않았어요",
                                                 "모델 폴더를 고르면 실제 도구로 검사해요",
                                                 VerifyStep::Kind::unavailable, {}}));
    out.yield(AnswerEvent::verified(VerifyResult::notVerified("미리보기 답이라 검사하지 않았어요")));
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    out.yield(AnswerEvent::done(elapsed.count()));
}

}  // namespace ovrane
