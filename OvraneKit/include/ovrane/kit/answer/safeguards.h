// The crisis safeguard: detects self-harm phrases in a question and supplies the
// help-line message shown above the answer and its screen-reader wording.
//
// Threads: the tables are made once, never changed and never destroyed, so any
// thread may read them, even while the process exits. Nothing blocks or throws.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ovrane::Safeguards {

// The phrases, written without spaces.
const std::vector<std::string>& crisisWords();
extern const std::string_view crisisMessage;
// Numbers of the message and their digit-by-digit readings.
const std::map<std::string, std::string>& spokenNumbers();
// The message with each number spelled out for the screen reader.
const std::string& crisisSpokenMessage();

// Whether the text, with its white-space characters removed, holds a phrase
// (canonically equivalent spellings count).
bool needsCrisisMessage(std::string_view text);

}  // namespace ovrane::Safeguards
