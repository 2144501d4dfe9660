/*
 * Splits shell text into words, resolving quotes and escapes, and can return runs of operator
 * characters as tokens of their own. lex asks a Lexer for tokens until none comes back. The Lexer
 * is a state machine that reads one byte at a time; its state, position and pushed-back byte carry
 * over from one token to the next, while the token being built belongs to a single call. An open
 * quote or a final backslash raises LexError, so the caller gets no partial list.
 */
#include "ovrane/verify/shell.h"

#include <optional>

namespace ovrane::verify::Shell {

namespace {

// Every character the lexer treats specially is ASCII, so it walks bytes: the
// bytes of a multi-byte scalar are never special and are copied as they come.
constexpr int endOfInput = -1;

// A line feed is a blank like any other, so text of several lines yields one flat list of words.
bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isQuote(int c) { return c == '\'' || c == '"'; }
bool isPunctuation(int c) {
    switch (c) {
        case '(': case ')': case ';': case '<': case '>': case '|': case '&': return true;
        default: return false;
    }
}

class Lexer {
public:
    Lexer(std::string_view input, bool punctuation, bool comments)
        : input_(input), punctuation_(punctuation), comments_(comments) {}

    // The next token, or none at the end of the input.
    std::optional<std::string> nextToken() {
        // Remembers that a quote was seen, so that '' gives an empty token. Without it, an empty
        // argument could not be told from the end of the input.
        bool quoted = false;
        // The state to go back to after an escape, as a backslash can occur both in a bare word
        // and between double quotes.
        State escapedState = State::word;
        std::string token;
        for (;;) {
            int c = read();
            // Reached only by a call made after the input ran out; it leaves with an empty token
            // and so reports the end again.
            if (state_ == State::ended) break;
            switch (state_) {
                case State::whitespace:
                    if (c == endOfInput) {
                        state_ = State::ended;
                        goto stop;
                    } else if (isBlank(c)) {
                        if (!token.empty() || quoted) goto stop;
                    } else if (c == '\\') {
                        escapedState = State::word;
                        state_ = State::escape;
                    } else if (comments_ && c == '#') {
                        skipComment();
                    } else if (operatorChar(c)) {
                        token.assign(1, static_cast<char>(c));
                        state_ = State::operatorRun;
                    } else if (isQuote(c)) {
                        state_ = c == '\'' ? State::singleQuoted : State::doubleQuoted;
                    } else {
                        token.assign(1, static_cast<char>(c));
                        state_ = State::word;
                    }
                    break;
                case State::singleQuoted:
                case State::doubleQuoted:
                    quoted = true;
                    if (c == endOfInput) throw LexError();
                    if (c == (state_ == State::singleQuoted ? '\'' : '"')) {
                        // A closing quote leads back into the word, not to whitespace, so touching
                        // parts join: a"b c"d is the one token "ab cd".
                        state_ = State::word;
                    } else if (state_ == State::doubleQuoted && c == '\\') {
                        escapedState = State::doubleQuoted;
                        state_ = State::escape;
                    } else {
                        token.push_back(static_cast<char>(c));
                    }
                    break;
                case State::escape:
                    if (c == endOfInput) throw LexError();
                    // Inside double quotes only a backslash and a double quote can be
                    // escaped; any other escape is kept as written.
                    if (escapedState == State::doubleQuoted && c != '\\' && c != '"') token.push_back('\\');
                    token.push_back(static_cast<char>(c));
                    state_ = escapedState;
                    break;
                // Words and operator runs end alike at a blank, a comment or the end of the input,
                // and differ only in what they do with other bytes.
                case State::word:
                case State::operatorRun:
                    if (c == endOfInput) {
                        state_ = State::ended;
                        goto stop;
                    } else if (isBlank(c)) {
                        state_ = State::whitespace;
                        if (!token.empty() || quoted) goto stop;
                    } else if (comments_ && c == '#') {
                        skipComment();
                        // skipComment has consumed the line feed that would have ended the word,
                        // so the state is set by hand. With comments on, a#b gives "a" and the
                        // rest of the line is dropped.
                        state_ = State::whitespace;
                        if (!token.empty() || quoted) goto stop;
                    } else if (state_ == State::operatorRun) {
                        // Neighbouring operator characters form one token whatever they are: "&&"
                        // is one, and so is ");".
                        if (operatorChar(c)) {
                            token.push_back(static_cast<char>(c));
                        } else {
                            // The byte that ends the run belongs to the next token. It is pushed
                            // back and read again from the whitespace state, where it may open a
                            // word, a quote or an escape.
                            pushback_.push_back(c);
                            state_ = State::whitespace;
                            goto stop;
                        }
                    } else if (isQuote(c)) {
                        state_ = c == '\'' ? State::singleQuoted : State::doubleQuoted;
                    } else if (c == '\\') {
                        escapedState = State::word;
                        state_ = State::escape;
                    } else if (operatorChar(c)) {
                        // The word ends before the operator, which is read again as the start of
                        // its own token: with punctuation on, "a&&b" gives "a", "&&" and "b".
                        pushback_.push_back(c);
                        state_ = State::whitespace;
                        if (!token.empty() || quoted) goto stop;
                    } else {
                        token.push_back(static_cast<char>(c));
                    }
                    break;
                case State::ended:
                    break;
            }
        }
    stop:
        if (!quoted && token.empty()) return std::nullopt;
        return token;
    }

private:
    enum class State { whitespace, word, operatorRun, singleQuoted, doubleQuoted, escape, ended };

    bool operatorChar(int c) const { return punctuation_ && isPunctuation(c); }

    int read() {
        if (!pushback_.empty()) {
            int c = pushback_.back();
            pushback_.pop_back();
            return c;
        }
        // The cast keeps bytes from 0x80 up positive. As a signed char, the byte 0xFF would equal
        // endOfInput and cut the text short.
        if (position_ < input_.size()) return static_cast<unsigned char>(input_[position_++]);
        return endOfInput;
    }

    // Drops the rest of the line, its line feed included.
    void skipComment() {
        // The number sign has already been read, so the search starts right after it; a comment on
        // the last line ends at the end of the input.
        size_t lf = input_.find('\n', position_);
        position_ = lf == std::string_view::npos ? input_.size() : lf + 1;
    }

    // Only a view: the text must outlive the lexer, as it does in lex.
    std::string_view input_;
    size_t position_ = 0;
    bool punctuation_;
    bool comments_;
    // Each token ends with the state at whitespace or ended, so no quote or escape is left open
    // between two calls of nextToken.
    State state_ = State::whitespace;
    // Holds one byte at most, since read takes it out before anything else can be pushed.
    std::vector<int> pushback_;
};

}  // namespace

// Without punctuation, operator characters are ordinary ones and "a|b" is a single word. LexError
// passes through to the caller.
std::vector<std::string> lex(std::string_view text, bool punctuation, bool comments) {
    Lexer lexer(text, punctuation, comments);
    std::vector<std::string> tokens;
    while (auto token = lexer.nextToken()) tokens.push_back(std::move(*token));
    return tokens;
}

}  // namespace ovrane::verify::Shell
