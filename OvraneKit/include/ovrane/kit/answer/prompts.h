// The prompt texts and limits of one answer run: the system prompt that makes
// the model a Korean-speaking infrastructure engineer, the user-message builder
// and the length and token limits.
//
// Threads: constants and a function that keeps no state; safe from any thread.
// Nothing here blocks or throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ovrane::Prompts {

// Version tag of these prompts, recorded by the evaluation command.
inline constexpr std::string_view specVersion = "pc-prompt-2";

// Scalars of a question an answer run keeps.
inline constexpr int64_t maxQuestion = 4000;
// Tokens the model may write for an answer, a domain word and a lookup plan.
inline constexpr int64_t answerMaxTokens = 3072;
inline constexpr int64_t domainMaxTokens = 8;
inline constexpr int64_t planMaxTokens = 120;
// Earlier exchanges sent with a question, and scalars kept of each text of one.
inline constexpr int64_t historyExchanges = 2;
inline constexpr int64_t historyAnswerCharacters = 4000;

extern const std::string_view system;

// The question alone when `reference` is empty; otherwise the references under
// "[참고 자료]", a blank line, then the question under "[질문]". Nothing is cut.
std::string user(std::string_view question, std::string_view reference);

}  // namespace ovrane::Prompts
