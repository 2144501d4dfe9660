// One earlier question and answer of a conversation, handed to an engine as
// history, and the canonical composition (NFC) of texts.
//
// Threads: plain values; a const one may be read by any number of threads at once.
// Nothing here blocks or throws.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace ovrane {

// The canonical composition (Unicode NFC) of a text.
std::string composed(std::string_view text);

struct Exchange {
    // Both fields are given; neither has a default.
    Exchange(std::string question, std::string answer) : question(std::move(question)), answer(std::move(answer)) {}

    std::string question;
    std::string answer;

    // A copy with both texts composed.
    Exchange composed() const;

    friend bool operator==(const Exchange& a, const Exchange& b);
};

}  // namespace ovrane
