// A direct matcher for the globs most patterns are (ordinary characters, "*",
// and a leading "**/"), giving the same answer as their regular expression on
// paths without line-end characters, in time linear in path times pattern.
// Everything else goes to the regular-expression engine.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovrane::workspace::detail {

class SimpleGlob {
public:
    // None when the glob uses anything beyond the simple forms.
    static std::optional<SimpleGlob> make(std::string_view glob);
    // None when the path holds a character that needs the engine's rules
    // (line ends, where "$" may match before a final one).
    std::optional<bool> matches(std::string_view path) const {
        if (needsEngine(path)) return std::nullopt;
        return matchesPlain(path);
    }
    // The test behind matches(), for callers that ask many globs about one path.
    static bool needsEngine(std::string_view path);
    // The answer for a path that does not need the engine.
    bool matchesPlain(std::string_view path) const;

private:
    struct Token {
        bool star = false;    // "[^/]*"
        std::string literal;  // otherwise
    };
    bool anyFolderPrefix_ = false;  // a leading "**/": "(?:.*/)?"
    std::vector<Token> tokens_;
};

}  // namespace ovrane::workspace::detail
