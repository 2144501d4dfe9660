#include "streaming_parts.h"

#include "ovrane/kit/text/text.h"

namespace ovrane::app::answer {

namespace {

// The same line rules as the whole-text split: a line ends at an LF that is
// not part of a CR LF pair, and a fence is "```" after white space.
bool isFence(std::string_view line) { return text::trimWhiteSpace(line).starts_with("```"); }

size_t nextLineEnd(const std::string& s, size_t from) {
    for (size_t lf = s.find('\n', from); lf != std::string::npos; lf = s.find('\n', lf + 1))
        if (lf == 0 || s[lf - 1] != '\r') return lf;
    return std::string::npos;
}

}  // namespace

const std::vector<AnswerPart>& StreamingParts::update(std::string_view text) {
    if (!text.starts_with(text_) || text.size() < text_.size()) {
        text_.clear();
        scanned_ = cut_ = openAt_ = 0;
        open_ = false;
        settled_.clear();
    }
    text_.append(text.substr(text_.size()));

    // Walk the newly completed lines; each fence moves the settled cut.
    size_t settleAt = std::string::npos;
    for (size_t lf; (lf = nextLineEnd(text_, scanned_)) != std::string::npos; scanned_ = lf + 1) {
        if (!isFence(std::string_view(text_).substr(scanned_, lf - scanned_))) continue;
        if (open_) {
            open_ = false;
            settleAt = lf + 1;  // the closed block and all before it are settled
        } else {
            open_ = true;
            openAt_ = scanned_;
            settleAt = scanned_;  // the prose before the opening fence is settled
        }
    }
    if (settleAt != std::string::npos && settleAt != cut_) {
        settled_ = AnswerText::parts(std::string_view(text_).substr(0, settleAt));
        cut_ = settleAt;
    }
    parts_ = settled_;
    for (auto& p : AnswerText::parts(std::string_view(text_).substr(cut_))) parts_.push_back(std::move(p));
    return parts_;
}

}  // namespace ovrane::app::answer
