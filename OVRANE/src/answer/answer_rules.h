// What a turn, its code blocks and its verification record show, as plain
// texts and decisions, apart from any drawing: paragraphs and their inline
// formatting, the receipt and meta texts, each block's verdict, the badge,
// the copy guard and the inspector's note and diff rows.
//
// Model text is never trusted as markup: `inlineHtml` escapes every character
// of the answer and adds only its own tags, so an answer cannot name an image,
// a style sheet or a link target that a view would load or follow.
//
// Threads: pure functions over values; any thread may call them.
#pragma once

#include "core/turn.h"

#include "ovrane/kit/answer/verify_result.h"
#include "ovrane/kit/answer/verify_step.h"
#include "ovrane/kit/text/diff_line.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovrane::app::answer {

// Line-count limits of the views: the failure note shows the head of a long
// checker message, a step shows the head of its detail, and a code block shows
// this many lines until it is expanded.
inline constexpr size_t failureNoteLines = 12;
inline constexpr size_t stepDetailLines = 14;
inline constexpr size_t collapsedLines = 20;

// A prose part's paragraphs: split at blank lines ("\n\n"), trimmed, empties dropped.
std::vector<std::string> paragraphs(std::string_view prose);

// A paragraph as rich text: strong (** or __), emphasis (* or _), code spans
// (`) and links ([text](address)) become styled runs; everything else,
// unterminated marks and HTML-like text included, shows as typed. Every
// character of the input is escaped; line breaks stay. A link is shown as
// underlined text only: nothing is loaded or followed, a click does nothing.
std::string inlineHtml(std::string_view paragraph);

// The first `count` lines of a text split at LF (empty lines kept and counted).
std::string headLines(std::string_view text, size_t count);
// The lines of a code block: its pieces between LFs, a final LF adding an empty line.
std::vector<std::string> codeLines(std::string_view code);
// Comment lines ("#" or "//" after indentation) are drawn in the gutter colour.
bool isCommentLine(std::string_view line);

// The meta row's time: seconds rounded half away from zero, then "초";
// nothing for an unfinished turn or one without a time.
std::optional<std::string> metaSeconds(const Turn& turn);
std::string metaChip(const Turn& turn);
// The receipt strip's line, or nothing when the strip is not shown.
std::optional<std::string> receiptText(const Turn& turn);
// The note under the answer: the failure text, else the stopped note, else nothing.
struct EndNote {
    std::string text;
    bool failure = false;
};
std::optional<EndNote> endNote(const Turn& turn);

// The verdict drawn with one code block: none while the answer streams
// without an overall verdict; else its own check or the overall verdict, and
// "stopped" for a stopped answer without either.
std::optional<VerifyResult> blockResult(const Turn& turn, std::string_view code);
// The failed block's message under it, once the turn is finished.
std::optional<std::string> failureMessage(const Turn& turn, const std::optional<VerifyResult>& result);

// The badge of one verdict.
struct Badge {
    std::string label;   // VerifyResult::label
    std::string spoken;  // what a screen reader says
    std::string symbol;
    std::string tone;    // "positive" (amber), "negative" (red) or "neutral"
    bool filled = false;
    bool dashed = false;
    bool bordered = false;
};
Badge badge(const VerifyResult& result);

// The copy guard asks for unverified code (no verdict, failed, not verified,
// stopped) unless the user turned it off.
bool guardAsks(const std::optional<VerifyResult>& result, bool guardOff);
std::string guardReason(const std::optional<VerifyResult>& result);

// The inspector's note on the overall verdict, or nothing.
std::optional<std::string> inspectorNote(const std::optional<VerifyResult>& verdict);
// One diff row: its text with the kind's prefix (U+2212 for removed lines),
// and what a screen reader says for it.
std::string diffRowText(const text::DiffLine& line);
std::string diffRowSpoken(const text::DiffLine& line);
std::string stepKindName(VerifyStep::Kind kind);
std::string diffKindName(text::DiffLine::Kind kind);
std::string verdictKindName(VerifyResult::Kind kind);

}  // namespace ovrane::app::answer
