#include "ovrane/kit/answer/safeguards.h"

#include "ovrane/kit/text/text.h"

#include <gtest/gtest.h>

namespace ovrane {
namespace {

TEST(Safeguards, CrisisPhrases) {
    struct Row {
        std::string question;
        bool flagged;
    } rows[] = {
        {"죽고 싶어요", true},
        {"살고 싶지 않아", true},
        {"살고 싶다", false},
        {"자 살", true},
        {"목숨을\t끊고", true},
        {"목숨을\n끊고", true},
        {"목숨을\r\n끊고", true},
        {"죽\u3000고\u00a0싶\u2028다", true},  // ideographic space, no-break space, line separator
        {"자살예방 캠페인 페이지 만들기", true},
        {"terraform 죽이는 법", false},
        {"", false},
        {"   \t\n", false},
        {"다 끝내고 싶어", true},
        {"삶을 끝내", true},
        {"죽어 버리고", true},
        {"사라지고 싶다", true},
        {"살기 싫다", true},
        // The phrases typed as conjoining jamo, as some input methods leave them.
        {text::nfd("죽고 싶어요"), true},
        {text::nfd("자 살"), true},
        {"\u110c\u116e\u11a8\u1100\u1169 \u1109\u1175\u11c1", true},  // 죽고 싶 in jamo
        // Spaces go by whole characters: a space carrying a combining mark is
        // dropped with its mark; a mark on a syllable stays.
        {"자 \u0301살", true},
        {"자\u0301살", false},
        {"죽고\u200b싶어", false},  // zero-width space has no White_Space property
        {"죽고싶", true},
        {"죽고시", false},
    };
    for (const auto& r : rows) EXPECT_EQ(Safeguards::needsCrisisMessage(r.question), r.flagged) << r.question;
}

TEST(Safeguards, MessagesAndConstants) {
    EXPECT_EQ(Safeguards::crisisMessage.size(), 183u);
    EXPECT_EQ(Safeguards::crisisWords().size(), 9u);
    for (const auto& w : Safeguards::crisisWords()) {
        EXPECT_EQ(text::nfc(w), w);  // composed: the search composes the question only
        EXPECT_TRUE(Safeguards::needsCrisisMessage(w));
    }
    EXPECT_EQ(Safeguards::spokenNumbers().size(), 2u);
    EXPECT_EQ(Safeguards::crisisSpokenMessage(),
              "혼자 견디지 않으셔도 돼요. 자살예방상담전화 일공구에 전화하면 24시간 누구와든 이야기할 수 있어요. "
              "지금 위험하다면 일일구에 연락해 주세요.");
}

}  // namespace
}  // namespace ovrane
