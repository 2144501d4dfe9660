// A validating reader of the JSON grammar. It keeps the open brackets on a
// stack of its own, so deep nesting costs memory in proportion to the input
// and never the call stack.
#include "code_answer_scan.h"

namespace ovrane::verify::detail {

namespace {

class JSONChecker {
public:
    explicit JSONChecker(std::string_view s) : s_(s) {}

    bool accepts() {
        space();
        while (true) {
            Read r = value();
            if (r == Read::failed) return false;
            if (r == Read::opened) continue;
            // After a value: close what is complete, then expect the next one.
            while (true) {
                space();
                if (open_.empty()) return i_ == s_.size();
                char closer = open_.back() == '{' ? '}' : ']';
                if (take(closer)) {
                    open_.pop_back();
                    continue;
                }
                if (!take(',')) return false;
                space();
                if (open_.back() == '{' && !member()) return false;
                break;
            }
        }
    }

private:
    bool atEnd() const { return i_ >= s_.size(); }
    bool take(char c) {
        if (atEnd() || s_[i_] != c) return false;
        ++i_;
        return true;
    }
    void space() {
        while (!atEnd() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
    bool digit() const { return !atEnd() && s_[i_] >= '0' && s_[i_] <= '9'; }
    bool digits() {
        if (!digit()) return false;
        while (digit()) ++i_;
        return true;
    }

    // A member name and its colon, leaving the reader before the value.
    bool member() {
        if (!string()) return false;
        space();
        if (!take(':')) return false;
        space();
        return true;
    }

    enum class Read { complete, opened, failed };
    static Read done(bool ok) { return ok ? Read::complete : Read::failed; }

    // One value. An object or array that is not empty is pushed, and the
    // reader stops before its first value.
    Read value() {
        if (atEnd()) return Read::failed;
        switch (s_[i_]) {
            case '{':
                ++i_;
                space();
                if (take('}')) return Read::complete;
                open_.push_back('{');
                return member() ? Read::opened : Read::failed;
            case '[':
                ++i_;
                space();
                if (take(']')) return Read::complete;
                open_.push_back('[');
                return Read::opened;
            case '"': return done(string());
            case 't': return done(word("true"));
            case 'f': return done(word("false"));
            case 'n': return done(word("null"));
            default: return done(number());
        }
    }

    bool word(std::string_view w) {
        if (s_.substr(i_, w.size()) != w) return false;
        i_ += w.size();
        return true;
    }

    bool number() {
        take('-');
        if (!take('0') && !digits()) return false;
        if (take('.') && !digits()) return false;
        if (take('e') || take('E')) {
            if (!take('+')) take('-');
            if (!digits()) return false;
        }
        return true;
    }

    static bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

    bool string() {
        if (!take('"')) return false;
        while (!atEnd()) {
            auto c = static_cast<unsigned char>(s_[i_++]);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') continue;
            if (atEnd()) return false;
            char e = s_[i_++];
            if (e == 'u') {
                for (int k = 0; k < 4; ++k)
                    if (atEnd() || !hex(s_[i_++])) return false;
            } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                return false;
            }
        }
        return false;
    }

    std::string_view s_;
    size_t i_ = 0;
    std::string open_;
};

}  // namespace

bool isStrictJSON(std::string_view text) { return JSONChecker(text).accepts(); }

}  // namespace ovrane::verify::detail
