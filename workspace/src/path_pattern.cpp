/*
 * Translates a glob into a regular expression anchored at both ends and matches whole paths
 * against it. Matching asks the SimpleGlob first, if one could be made, and runs the regex only
 * when that gives no answer. A pattern whose regex did not compile, or once timed out, matches
 * nothing.
 */
#include "ovrane/workspace/path_pattern.h"

#include "ovrane/kit/text/text.h"
#include "simple_glob.h"

#include <variant>
#include <vector>

namespace ovrane::workspace {

// source_ must be declared before regex_, which is translated from it; glob has been moved from by
// then.
PathPattern::PathPattern(std::string glob) : source_(std::move(glob)), regex_(translate(source_)) {
    auto compiled = text::Rx::checked(regex_, 0, timeLimit);
    if (auto* rx = std::get_if<text::Rx>(&compiled)) rx_ = std::move(*rx);
    if (auto simple = detail::SimpleGlob::make(source_)) simple_ = std::make_shared<const detail::SimpleGlob>(*simple);
}

std::string PathPattern::translate(std::string_view glob) {
    // The glob is read by user-perceived characters: a special character that
    // carries a combining mark is an ordinary one.
    auto bounds = text::graphemeBoundaries(glob);
    std::vector<std::string_view> ch;
    ch.reserve(bounds.size());
    for (size_t i = 0; i + 1 < bounds.size(); ++i) ch.push_back(glob.substr(bounds[i], bounds[i + 1] - bounds[i]));
    const size_t n = ch.size();

    std::string out = "^";
    for (size_t i = 0; i < n;) {
        std::string_view c = ch[i];
        if (c == "*") {
            if (i + 1 < n && ch[i + 1] == "*") {
                if (i + 2 < n && ch[i + 2] == "/") {
                    out += "(?:.*/)?";
                    i += 3;
                } else {
                    out += ".*";
                    i += 2;
                }
            } else {
                out += "[^/]*";
                ++i;
            }
        } else if (c == "?") {
            out += "[^/]";
            ++i;
        } else if (c == "[") {
            size_t close = i + 1;
            while (close < n && ch[close] != "]") ++close;
            // Without a closing bracket the '[' is literal and only it is consumed; the rest is
            // still read as glob, so "[a*" becomes "\[a[^/]*".
            if (close >= n) {
                out += "\\[";
                ++i;
                continue;
            }
            std::string cls;
            for (size_t k = i + 1; k < close; ++k) {
                // Only a leading '!' negates: "[!a-c]" becomes "[^a-c]".
                if (k == i + 1 && ch[k] == "!") {
                    cls += '^';
                    continue;
                }
                for (char b : ch[k]) {
                    if (b == '\\') cls += '\\';
                    cls += b;
                }
            }
            out += '[';
            out += cls;
            out += ']';
            i = close + 1;
        } else {
            if (c.size() == 1 && std::string_view("\\.+()|{}^$").find(c[0]) != std::string_view::npos) out += '\\';
            out += c;
            ++i;
        }
    }
    out += '$';
    return out;
}

bool PathPattern::matches(std::string_view path) const {
    if (!rx_ || exhausted_->load(std::memory_order_relaxed)) return false;
    if (simple_)
        if (auto m = simple_->matches(path)) return *m;
    try {
        return rx_->search(path);
    } catch (const text::Rx::TimedOut&) {
        // Stays set, so later calls return at the top instead of spending the time limit again;
        // relaxed order suffices because the flag publishes no other data.
        exhausted_->store(true, std::memory_order_relaxed);
        return false;
    }
}

bool operator==(const PathPattern& a, const PathPattern& b) {
    return text::canonEq(a.source_, b.source_) && text::canonEq(a.regex_, b.regex_);
}

}  // namespace ovrane::workspace
