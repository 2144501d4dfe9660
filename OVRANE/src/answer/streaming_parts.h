// The parts of an answer that grows token by token, kept up to date without
// re-splitting the whole text on every token: everything before the last
// complete fence line is settled once, and only the rest is split again.
// The result always equals AnswerText::parts of the whole text.
//
// Threads: one owner; not shared.
#pragma once

#include "ovrane/kit/answer/answer_text.h"

#include <string>
#include <string_view>
#include <vector>

namespace ovrane::app::answer {

class StreamingParts {
public:
    // Brings the parts up to `text`. A text that extends the previous one is
    // handled incrementally; any other (a revision, a final text) starts over.
    const std::vector<AnswerPart>& update(std::string_view text);
    const std::vector<AnswerPart>& parts() const { return parts_; }

private:
    std::string text_;
    size_t scanned_ = 0;   // complete lines before this offset were checked for fences
    size_t cut_ = 0;       // the settled prefix ends here (at a fence boundary)
    bool open_ = false;    // a fence is open at `cut_`...
    size_t openAt_ = 0;    // ...opened by the line starting here
    std::vector<AnswerPart> settled_;
    std::vector<AnswerPart> parts_;
};

}  // namespace ovrane::app::answer
