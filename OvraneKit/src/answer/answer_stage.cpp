/*
 * Maps answer stages to raw strings and Korean display names through two arrays indexed by the
 * case value.
 */
#include "ovrane/kit/answer/answer_stage.h"

namespace ovrane {

namespace {
// Both arrays follow the order of the case values: index 2 gives "write" and "답 쓰는 중".
constexpr std::string_view stageRaw[] = {"load", "search", "write", "verify"};
constexpr std::string_view stageName[] = {"기다리는 중", "출처 찾는 중", "답 쓰는 중", "검증하는 중"};
}  // namespace

// The match is exact; an unknown string gives nullopt.
std::optional<AnswerStage> AnswerStage::fromRaw(std::string_view raw) {
    for (auto c : allCases)
        if (stageRaw[c] == raw) return AnswerStage(c);
    return std::nullopt;
}

std::string_view AnswerStage::raw() const { return stageRaw[case_]; }
std::string_view AnswerStage::name() const { return stageName[case_]; }

}  // namespace ovrane
