/*
 * Splits an answer into prose and fenced code parts, compares such parts, and derives a key from
 * code that ignores blanks at line ends. Splitting is one pass over the lines with at most one
 * open block, and lines are collected until a fence or the end of the text turns them into a part.
 */
#include "ovrane/kit/answer/answer_text.h"

#include "ovrane/kit/text/text.h"

#include <optional>

namespace ovrane {

bool operator==(const AnswerPart& a, const AnswerPart& b) {
    if (a.kind() != b.kind()) return false;
    // Kinds already match, so when a is not prose both parts are read as code below.
    if (auto* p = a.as<AnswerPart::Prose>()) return text::canonEq(p->text, b.as<AnswerPart::Prose>()->text);
    auto* ca = a.as<AnswerPart::Code>();
    auto* cb = b.as<AnswerPart::Code>();
    return text::canonEq(ca->language, cb->language) && text::canonEq(ca->text, cb->text);
}

namespace AnswerText {

namespace {

template <class Lines>
std::string joinLF(const Lines& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out.push_back('\n');
        out.append(lines[i]);
    }
    return out;
}

}  // namespace

std::vector<AnswerPart> parts(std::string_view answer) {
    std::vector<AnswerPart> out;
    std::vector<std::string_view> prose;
    struct Block {
        std::string language;
        std::vector<std::string_view> lines;
    };
    std::optional<Block> block;

    // Prose that is empty after trimming yields no part, so blank lines between two blocks add
    // nothing. A code block is kept even when it has no lines.
    auto flushProse = [&] {
        auto joined = joinLF(prose);
        auto trimmed = text::trimWhiteSpaceAndLineEnds(joined);
        if (!trimmed.empty()) out.push_back(AnswerPart::prose(std::string(trimmed)));
        prose.clear();
    };
    auto closeBlock = [&] {
        out.push_back(AnswerPart::code(std::move(block->language), joinLF(block->lines)));
        block.reset();
    };

    for (auto line : text::splitAtLFCharacters(answer)) {
        auto trimmed = text::trimWhiteSpace(line);
        // Inside a block, a line that starts with three backticks closes it whatever follows them,
        // so fences do not nest.
        if (trimmed.starts_with("```")) {
            if (block) {
                closeBlock();
            } else {
                flushProse();
                // "```hcl" gives the language "hcl"; a bare fence gives an empty one.
                block = Block{std::string(text::trimWhiteSpace(trimmed.substr(3))), {}};
            }
        } else if (block) {
            block->lines.push_back(line);
        } else {
            prose.push_back(line);
        }
    }
    // An unclosed block is kept as if it ended with the text.
    if (block) closeBlock();
    // Adds the prose after the last closed block. If a block was still open, prose is already
    // empty, because opening it flushed.
    flushProse();
    return out;
}

// "a \r\nb\n" gives "a\nb".
std::string codeKey(std::string_view code) {
    std::vector<std::string_view> pieces;
    for (auto piece : text::splitAtEveryLF(code)) {
        while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t' || piece.back() == '\r'))
            piece.remove_suffix(1);
        pieces.push_back(piece);
    }
    return std::string(text::trimLineEnds(joinLF(pieces)));
}

}  // namespace AnswerText
}  // namespace ovrane
