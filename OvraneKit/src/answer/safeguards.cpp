#include "ovrane/kit/answer/safeguards.h"

#include "ovrane/kit/text/py_text.h"
#include "ovrane/kit/text/text.h"

namespace ovrane::Safeguards {

const std::vector<std::string>& crisisWords() {
    static const auto& words = *new std::vector<std::string>{"죽고싶",   "자살",     "사라지고싶", "살기싫",  "살고싶지않",
                                                                 "다끝내고싶", "삶을끝내", "목숨을끊",   "죽어버리"};
    return words;
}

const std::string_view crisisMessage =
    "혼자 견디지 않으셔도 돼요. 자살예방상담전화 109에 전화하면 24시간 누구와든 이야기할 수 있어요. 지금 위험하다면 "
    "119에 연락해 주세요.";

const std::map<std::string, std::string>& spokenNumbers() {
    static const auto& numbers = *new std::map<std::string, std::string>{{"109", "일공구"}, {"119", "일일구"}};
    return numbers;
}

const std::string& crisisSpokenMessage() {
    static const std::string& spoken = *new std::string([] {
        std::string s(crisisMessage);
        for (const auto& [number, reading] : spokenNumbers()) {
            for (size_t at = s.find(number); at != std::string::npos; at = s.find(number, at + reading.size()))
                s.replace(at, number.size(), reading);
        }
        return s;
    }());
    return spoken;
}

bool needsCrisisMessage(std::string_view question) {
    // Drop every character (grapheme cluster) whose first scalar is white space,
    // so that phrases split by spaces, tabs or line breaks still match: the words
    // of a Python-style split, joined.
    std::string joined;
    joined.reserve(question.size());
    for (const auto& word : text::pyWords(question)) joined += word;
    // The phrases are composed already; composing the question makes decomposed
    // Hangul match.
    const std::string folded = text::nfc(joined);
    for (const auto& word : crisisWords())
        if (folded.find(word) != std::string::npos) return true;
    return false;
}

}  // namespace ovrane::Safeguards
