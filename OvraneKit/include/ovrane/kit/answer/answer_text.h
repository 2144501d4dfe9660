// An answer cut into prose and fenced code parts, for drawing it, and the
// normalised key of a code block, which matches a block's verdict to the block
// however much blank space each side cut around it.
//
// Threads: the functions keep no state and AnswerPart is a plain value, so any
// number of threads may use them at once. Nothing here blocks or throws.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ovrane {

class AnswerPart {
public:
    enum class Kind { prose, code };

    struct Prose {
        std::string text;  // trimmed; never empty
    };
    struct Code {
        std::string language;  // what follows the opening backticks; may be empty
        std::string text;      // the lines between the fences, joined with LF
    };

    AnswerPart(Prose p) : value_(std::move(p)) {}
    AnswerPart(Code c) : value_(std::move(c)) {}
    static AnswerPart prose(std::string text) { return Prose{std::move(text)}; }
    static AnswerPart code(std::string language, std::string text) { return Code{std::move(language), std::move(text)}; }

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    // The payload of case C, or null for the other case.
    template <class C>
    const C* as() const {
        return std::get_if<C>(&value_);
    }

    friend bool operator==(const AnswerPart& a, const AnswerPart& b);

private:
    std::variant<Prose, Code> value_;
};

namespace AnswerText {

// The parts of an answer in text order.
std::vector<AnswerPart> parts(std::string_view answer);
// The key of one block's code: trailing blanks and CRs of each line and the
// surrounding line ends removed.
std::string codeKey(std::string_view code);

}  // namespace AnswerText

}  // namespace ovrane
