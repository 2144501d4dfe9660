/*
 * Pins the exact shape of the fixed system prompt and the way a question and an optional reference
 * are joined into the user message, down to the white space.
 */
#include "ovrane/kit/answer/prompts.h"

#include "ovrane/kit/text/text.h"

#include <gtest/gtest.h>

namespace ovrane {
namespace {

TEST(Prompts, SystemPromptShape) {
    const auto& s = Prompts::system;
    // The size is in bytes, and a Hangul syllable takes three in UTF-8.
    EXPECT_EQ(s.size(), 1823u);
    EXPECT_TRUE(text::isValidUtf8(s));
    auto lines = text::splitAtEveryLF(s);
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_TRUE(lines[2].starts_with("GitHub.com(GitHub Actions, gh CLI), Docker Engine 29·Compose v5·BuildKit."));
    for (size_t i : {5, 8, 10}) EXPECT_TRUE(lines[i].starts_with("   ") && lines[i][3] != ' ') << i;
    EXPECT_EQ(s.back(), '.');
    // The references marker the rules speak of is the one user() writes.
    EXPECT_NE(s.find("질문 앞의 [참고 자료]는"), std::string_view::npos);
    EXPECT_EQ(Prompts::specVersion, "pc-prompt-2");
}

TEST(Prompts, UserMessage) {
    struct Row {
        const char* question;
        const char* reference;
        const char* expected;
    } rows[] = {
        {"S3 버킷  ", "", "S3 버킷  "},
        {"", "", ""},
        {"Q", "R", "[참고 자료]\nR\n\n[질문]\nQ"},
        {"Q", " ", "[참고 자료]\n \n\n[질문]\nQ"},
        {" Q\n", "R\n", "[참고 자료]\nR\n\n\n[질문]\n Q\n"},
    };
    // Only an empty reference drops the headings; a single space still counts as one.
    for (const auto& r : rows) EXPECT_EQ(Prompts::user(r.question, r.reference), r.expected);
    EXPECT_EQ(std::string_view("[참고 자료]\n").size(), 16u);
}

}  // namespace
}  // namespace ovrane
