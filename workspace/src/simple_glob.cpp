#include "simple_glob.h"

#include "ovrane/kit/text/text.h"

namespace ovrane::workspace::detail {

std::optional<SimpleGlob> SimpleGlob::make(std::string_view glob) {
    SimpleGlob out;
    // The "/" must be a character of its own: with a combining mark it is an
    // ordinary character, and "**" before it is a plain ".*".
    if (glob.starts_with("**/") && text::isGraphemeBoundary(glob, 3)) {
        out.anyFolderPrefix_ = true;
        glob.remove_prefix(3);
    }
    // Read by characters as the translation does: a special character carrying
    // a combining mark is written to the expression unchanged, so leave such
    // globs to the engine.
    auto bounds = text::graphemeBoundaries(glob);
    for (size_t i = 0; i + 1 < bounds.size(); ++i) {
        std::string_view c = glob.substr(bounds[i], bounds[i + 1] - bounds[i]);
        if (c == "*") {
            if (i + 2 < bounds.size() && glob.substr(bounds[i + 1], bounds[i + 2] - bounds[i + 1]) == "*")
                return std::nullopt;
            if (!out.tokens_.empty() && out.tokens_.back().star) return std::nullopt;
            out.tokens_.push_back({true, {}});
            continue;
        }
        bool escaped = c.size() == 1 && std::string_view("\\.+()|{}^$").find(c[0]) != std::string_view::npos;
        if (!escaped && c.find_first_of("*?[]\\.+()|{}^$") != std::string_view::npos) return std::nullopt;
        for (unsigned char b : c)
            if (b < 0x20 || b == 0x7F) return std::nullopt;
        if (out.tokens_.empty() || out.tokens_.back().star) out.tokens_.push_back({false, {}});
        out.tokens_.back().literal += c;
    }
    return out;
}

bool SimpleGlob::needsEngine(std::string_view path) {
    // Line ends (and the lead bytes of U+0085, U+2028, U+2029) go to the engine.
    for (unsigned char b : path)
        if (b < 0x20 || b == 0xC2 || b == 0xE2) return true;
    return false;
}

bool SimpleGlob::matchesPlain(std::string_view path) const {
    const size_t n = path.size();
    // The two commonest shapes, "name" and "*.ext", without the general walk.
    if (tokens_.size() == 1 && !tokens_[0].star) {
        const std::string& lit = tokens_[0].literal;
        if (path == lit) return true;
        return anyFolderPrefix_ && n > lit.size() && path.ends_with(lit) && path[n - lit.size() - 1] == '/';
    }
    if (tokens_.size() == 2 && tokens_[0].star && !tokens_[1].star) {
        const std::string& lit = tokens_[1].literal;
        if (!path.ends_with(lit)) return false;
        return anyFolderPrefix_ || path.substr(0, n - lit.size()).find('/') == std::string_view::npos;
    }
    // "name*" (such as id_rsa* or .env.*), not at any depth.
    if (tokens_.size() == 2 && !tokens_[0].star && tokens_[1].star && !anyFolderPrefix_) {
        const std::string& lit = tokens_[0].literal;
        return path.starts_with(lit) && path.find('/', lit.size()) == std::string_view::npos;
    }
    // reach[p]: the tokens so far can match path[0, p). The buffers are kept
    // per thread, so a match allocates nothing once warm.
    thread_local std::vector<char> reach, next;
    reach.assign(n + 1, 0);
    next.assign(n + 1, 0);
    reach[0] = 1;
    if (anyFolderPrefix_)
        for (size_t p = 0; p < n; ++p)
            if (path[p] == '/') reach[p + 1] = 1;
    for (const auto& t : tokens_) {
        if (t.star) {
            next[0] = reach[0];
            for (size_t p = 1; p <= n; ++p) next[p] = reach[p] || (next[p - 1] && path[p - 1] != '/');
        } else {
            std::fill(next.begin(), next.end(), 0);
            const size_t len = t.literal.size();
            for (size_t p = 0; p + len <= n; ++p)
                if (reach[p] && path.compare(p, len, t.literal) == 0) next[p + len] = 1;
        }
        reach.swap(next);
    }
    return reach[n] != 0;
}

}  // namespace ovrane::workspace::detail
