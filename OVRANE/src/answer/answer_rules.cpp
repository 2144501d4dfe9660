/*
 * Turns the state of a turn into display strings and small decisions, each function working from
 * its arguments alone. Answer prose goes through `paragraphs` and then, one paragraph at a time,
 * through `inlineHtml`, whose recursive parser writes model text only by way of `escapeInto` and
 * its tags as literals. For a code block, `blockResult` picks the verdict, and `failureMessage`,
 * `badge` and the guard functions work from it. A missing verdict travels along as an empty
 * optional, which the guard treats as unverified. The kind names at the end are compared as
 * strings by other code, so they are part of the interface.
 */
#include "answer_rules.h"

#include "ovrane/kit/text/text.h"

#include <cmath>
#include <cstdint>

namespace ovrane::app::answer {

namespace {

// Works byte by byte: the characters it replaces are ASCII, so the bytes of a multi-byte UTF-8
// character pass through whole. A CR is dropped and an LF becomes the break, so "a\r\nb" gives
// "a<br>b" with one break instead of two.
void escapeInto(std::string& out, std::string_view s) {
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        case '\n': out += "<br>"; break;
        case '\r': break;
        default: out += c;
        }
    }
}

// Finds a delimiter forward from a position, remembering its last answer so
// that many openers before one far (or missing) closer cost one scan, not one
// each: the parser stays linear on hostile input.
class Finder {
public:
    Finder(std::string_view s, std::string_view what) : s_(s), what_(what) {}
    size_t from(size_t start) {
        // The remembered hit holds for any start between the earlier start and the hit, because
        // nothing was found in that stretch. In "[[[a]" the search from 1 finds 4, and the
        // searches from 2 and 3 reuse it. A remembered npos holds for every later start; a start
        // before `from_` or past the hit searches again.
        if (searched_ && start >= from_ && (hit_ == std::string_view::npos || start <= hit_)) return hit_;
        searched_ = true;
        from_ = start;
        hit_ = s_.find(what_, start);
        return hit_;
    }

private:
    std::string_view s_, what_;
    bool searched_ = false;
    size_t from_ = 0, hit_ = std::string_view::npos;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Bytes from 0x80 up count as part of a word, so an underscore next to a Korean or accented letter
// is treated like one inside a Latin word.
bool isWordByte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Nesting of styled runs inside styled runs; deeper marks show as typed.
constexpr int maxInlineDepth = 4;

// Appends `s` to `out`, calling itself for the inside of bold, italic and link runs; code spans
// are only escaped, so marks inside them stay literal. Since `depth` grows by one per call, the
// recursion ends at the limit even when the marks nest further.
void inlineInto(std::string& out, std::string_view s, int depth) {
    if (depth >= maxInlineDepth) {
        escapeInto(out, s);
        return;
    }
    // The finders belong to one call because their offsets count from the start of this `s`; a
    // nested call gets a shorter view and needs its own.
    Finder tick(s, "`"), stars(s, "**"), unders(s, "__"), star(s, "*"), under(s, "_"), bracket(s, "]"),
        paren(s, ")");
    size_t i = 0;
    size_t plain = 0;  // start of the pending run of plain text
    // Writes the pending text up to `end` but does not move `plain`. A branch that consumes a mark
    // must set `plain` along with `i`, or the marked text would be written a second time.
    auto flush = [&](size_t end) {
        escapeInto(out, s.substr(plain, end - plain));
    };
    while (i < s.size()) {
        const char c = s[i];
        if (c == '`') {
            size_t j = tick.from(i + 1);
            // An empty span is not code. In "``a`" the first tick finds its neighbour and stays
            // plain, then the second opens at 1 and closes at 3, which gives a plain tick followed
            // by "a" as code.
            if (j != std::string_view::npos && j > i + 1) {
                flush(i);
                out += "<code>";
                escapeInto(out, s.substr(i + 1, j - i - 1));
                out += "</code>";
                i = plain = j + 1;
                continue;
            }
        } else if ((c == '*' || c == '_') && i + 1 < s.size() && s[i + 1] == c) {
            size_t j = (c == '*' ? stars : unders).from(i + 2);
            // The content must be non-empty and must not begin or end with white space, so "** a
            // **" stays as typed. The nearest closing pair alone is tried; if it does not fit, the
            // opener is plain text.
            if (j != std::string_view::npos && j > i + 2 && !isSpace(s[i + 2]) && !isSpace(s[j - 1])) {
                flush(i);
                out += "<b>";
                inlineInto(out, s.substr(i + 2, j - i - 2), depth + 1);
                out += "</b>";
                i = plain = j + 2;
                continue;
            }
            // Both marks are skipped together so that the second is not tried as a single opener.
            // With a step of one, "**a*" would become a plain star followed by an italic "a".
            i += 2;  // an unmatched pair shows as typed
            continue;
        } else if (c == '*' || c == '_') {
            // A star opens before anything but white space, so "2 * 3" stays plain. An underscore
            // must also not follow a word byte, which keeps names such as "a_b_c" intact.
            const bool opens = i + 1 < s.size() && !isSpace(s[i + 1]) && (c == '*' || i == 0 || !isWordByte(s[i - 1]));
            if (opens) {
                size_t j = (c == '*' ? star : under).from(i + 1);
                // The closing underscore has the mirrored rule: no word byte may follow it. In
                // "_a_b" the closer at 2 is followed by "b", so nothing is styled.
                if (j != std::string_view::npos && j > i + 1 && !isSpace(s[j - 1]) &&
                    (c == '*' || j + 1 >= s.size() || !isWordByte(s[j + 1]))) {
                    flush(i);
                    out += "<i>";
                    inlineInto(out, s.substr(i + 1, j - i - 1), depth + 1);
                    out += "</i>";
                    i = plain = j + 1;
                    continue;
                }
            }
        } else if (c == '[') {
            // The label ends at the first "]", which must be followed directly by "(", and the
            // address ends at the first ")". For "[a](b)" that is j = 2 and k = 5, and parsing
            // resumes at 6. An empty address is accepted, an empty label is not.
            size_t j = bracket.from(i + 1);
            if (j != std::string_view::npos && j + 1 < s.size() && s[j + 1] == '(') {
                size_t k = paren.from(j + 2);
                if (k != std::string_view::npos && j > i + 1) {
                    flush(i);
                    // The address is dropped: the label is shown, nothing is followed.
                    out += "<u>";
                    inlineInto(out, s.substr(i + 1, j - i - 1), depth + 1);
                    out += "</u>";
                    i = plain = k + 1;
                    continue;
                }
            }
        }
        ++i;
    }
    flush(s.size());
}

std::string decimal(int64_t n) { return std::to_string(n); }

}  // namespace

std::vector<std::string> paragraphs(std::string_view prose) {
    std::vector<std::string> out;
    size_t start = 0;
    // `start` may equal the size when the text ends in a blank line; `substr` accepts that offset
    // and yields an empty piece, which is dropped. For "a\n\n\nb" the second piece is "\nb", and
    // trimming removes the spare LF.
    while (start <= prose.size()) {
        size_t end = prose.find("\n\n", start);
        std::string_view piece = prose.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        piece = text::trimWhiteSpaceAndLineEnds(piece);
        if (!piece.empty()) out.emplace_back(piece);
        if (end == std::string_view::npos) break;
        start = end + 2;
    }
    return out;
}

std::string inlineHtml(std::string_view paragraph) {
    std::string out = "<span style=\"white-space:pre-wrap\">";
    out.reserve(paragraph.size() + 64);
    inlineInto(out, paragraph, 0);
    out += "</span>";
    return out;
}

// `end` stands just past the last LF counted, and the result leaves that LF out: two lines of
// "a\nb\nc" move `end` to 2, then 4, and return "a\nb". A text with fewer LFs than `count` comes
// back whole, and a count of 0 gives an empty string.
std::string headLines(std::string_view text, size_t count) {
    size_t end = 0;
    for (size_t n = 0; n < count; ++n) {
        size_t lf = text.find('\n', end);
        if (lf == std::string_view::npos) return std::string(text);
        end = lf + 1;
    }
    return std::string(text.substr(0, end == 0 ? 0 : end - 1));
}

std::vector<std::string> codeLines(std::string_view code) {
    std::vector<std::string> out;
    for (auto line : text::splitAtEveryLF(code)) out.emplace_back(line);
    return out;
}

bool isCommentLine(std::string_view line) {
    auto t = text::trimIf(line, [](char32_t c) { return c == U' ' || c == U'\t'; });
    return t.starts_with("#") || t.starts_with("//");
}

std::optional<std::string> metaSeconds(const Turn& turn) {
    if (!turn.finished || !turn.seconds || !std::isfinite(*turn.seconds)) return std::nullopt;
    double rounded = std::round(*turn.seconds);  // halves away from zero
    // Together with the finite check above, this keeps the value inside the range of int64_t;
    // converting a double outside that range is undefined.
    if (std::fabs(rounded) > 1e15) return std::nullopt;
    return decimal(static_cast<int64_t>(rounded)) + "초";
}

std::string metaChip(const Turn& turn) { return turn.isPreview ? "미리보기" : "AI 생성"; }

// Each part brings its own trailing separator, so the fixed ending fits whichever parts are
// present. Three sources without a verdict give "출처 3건 · 이 기기에서 만듦".
std::optional<std::string> receiptText(const Turn& turn) {
    if (!turn.finished || (turn.sources.empty() && !turn.verify)) return std::nullopt;
    std::string out;
    if (!turn.sources.empty()) out += "출처 " + decimal(static_cast<int64_t>(turn.sources.size())) + "건 · ";
    if (turn.verify) out += turn.verify->receipt() + " · ";
    return out + "이 기기에서 만듦";
}

// A failure wins over a stop when a turn has both, and `finished` plays no part here.
std::optional<EndNote> endNote(const Turn& turn) {
    if (turn.failure) return EndNote{*turn.failure, true};
    if (turn.stopped) return EndNote{"여기서 멈췄어요", false};
    return std::nullopt;
}

std::optional<VerifyResult> blockResult(const Turn& turn, std::string_view code) {
    if (!turn.finished && !turn.verify) return std::nullopt;
    // The lookup comes before the stopped fallback, so a block that has a result keeps it even
    // when the answer was stopped later.
    if (auto r = turn.resultForCode(code)) return r;
    if (turn.stopped) return VerifyResult::stopped();
    return std::nullopt;
}

std::optional<std::string> failureMessage(const Turn& turn, const std::optional<VerifyResult>& result) {
    if (!turn.finished || !result) return std::nullopt;
    if (auto f = result->as<VerifyResult::Failed>()) return headLines(f->message, failureNoteLines);
    return std::nullopt;
}

Badge badge(const VerifyResult& result) {
    Badge b;
    b.label = result.label();
    // The label is the spoken text unless a case below replaces it with a fuller one.
    b.spoken = b.label;
    switch (result.kind()) {
    case VerifyResult::Kind::passed:
    case VerifyResult::Kind::fixedAndPassed:
        b.symbol = "checkmark.seal", b.tone = "positive", b.filled = true;
        break;
    case VerifyResult::Kind::warning:
        b.symbol = "exclamationmark.circle", b.tone = "positive", b.bordered = true;
        break;
    case VerifyResult::Kind::failed: {
        // The kind has just been matched, so the pointer is used without a test; this relies on
        // `kind()` and `as<>()` agreeing. The same holds for the reason under notVerified.
        auto f = result.as<VerifyResult::Failed>();
        b.symbol = "exclamationmark.triangle", b.tone = "negative", b.filled = true;
        b.spoken = "실패, " + f->tool + ", 오류 " + decimal(f->errors) + "개";
        break;
    }
    case VerifyResult::Kind::notVerified:
        b.symbol = "circle", b.tone = "neutral", b.bordered = b.dashed = true;
        b.spoken = "검증 못 함, " + result.as<VerifyResult::NotVerified>()->reason;
        break;
    case VerifyResult::Kind::stopped:
        b.symbol = "pause.circle", b.tone = "neutral", b.bordered = b.dashed = true;
        b.spoken = "여기서 멈췄어요, 검증 안 함";
        break;
    }
    return b;
}

// CopyGuard::asks takes this decision from kind names instead of a verdict, so a change to the
// rule belongs in both.
bool guardAsks(const std::optional<VerifyResult>& result, bool guardOff) {
    if (guardOff) return false;
    return !result || result->needsCopyConfirmation();
}

// `badgeMap` asks for a reason with every verdict, so this must return a text for all kinds; the
// last one also serves passed and warning. It does not tell whether the guard asks.
std::string guardReason(const std::optional<VerifyResult>& result) {
    if (result) {
        if (auto f = result->as<VerifyResult::Failed>()) return f->tool + "를 통과하지 못했어요. 적용 전에 직접 확인해 주세요.";
        if (result->kind() == VerifyResult::Kind::stopped) return "답을 멈춰서 검사하지 않았어요. 적용 전에 직접 확인해 주세요.";
    }
    return "검사 도구로 확인하지 못했어요. 적용 전에 직접 확인해 주세요.";
}

std::optional<std::string> inspectorNote(const std::optional<VerifyResult>& verdict) {
    if (!verdict) return std::nullopt;
    switch (verdict->kind()) {
    case VerifyResult::Kind::notVerified:
        // The reason is placed inside a sentence and the full stop is added here, so reasons are
        // expected without one.
        return "검사 도구로 확인하지 못했어요. " + verdict->as<VerifyResult::NotVerified>()->reason + ".";
    case VerifyResult::Kind::stopped: return "답을 멈춰서 검사하지 않았어요.";
    // Failed verdicts land here too: the text says what was checked, not how the check came out.
    default: return "문법과 스키마를 확인했어요. 실제 AWS 계정에 적용한 결과는 아니에요.";
    }
}

// Unchanged lines get two spaces so that they line up with the marked ones. U+2212 takes three
// bytes in UTF-8, so the prefix cannot be cut off by a fixed byte count.
std::string diffRowText(const text::DiffLine& line) {
    switch (line.kind) {
    case text::DiffLine::Kind::same: return "  " + line.text;
    case text::DiffLine::Kind::added: return "+ " + line.text;
    case text::DiffLine::Kind::removed: return "\u2212 " + line.text;
    case text::DiffLine::Kind::gap: return line.text;
    }
    return line.text;
}

std::string diffRowSpoken(const text::DiffLine& line) {
    switch (line.kind) {
    case text::DiffLine::Kind::same: return line.text;
    case text::DiffLine::Kind::added: return "더한 줄: " + line.text;
    case text::DiffLine::Kind::removed: return "뺀 줄: " + line.text;
    case text::DiffLine::Kind::gap: return "바뀌지 않은 줄 생략";
    }
    return line.text;
}

std::string stepKindName(VerifyStep::Kind kind) {
    // Indexed by the enumerator's value, so the names must follow the enum's order from 0, with
    // one for each enumerator. The two tables below follow the same rule.
    static const char* const names[] = {"info", "passed", "warning", "failed", "unavailable"};
    return names[static_cast<int>(kind)];
}

std::string diffKindName(text::DiffLine::Kind kind) {
    static const char* const names[] = {"same", "added", "removed", "gap"};
    return names[static_cast<int>(kind)];
}

// CopyGuard::asks compares against "failed", "notVerified" and "stopped"; renaming one of them
// here alone would stop the guard from asking for that kind.
std::string verdictKindName(VerifyResult::Kind kind) {
    static const char* const names[] = {"passed", "fixedAndPassed", "warning", "failed", "notVerified", "stopped"};
    return names[static_cast<int>(kind)];
}

}  // namespace ovrane::app::answer
