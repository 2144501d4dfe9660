// The rule for outside paths joined to a folder, and where links made inside
// the folder point.
#include "ovrane/kit/system/relative_path.h"

#include <gtest/gtest.h>

namespace ovrane {
namespace {

using Names = std::vector<std::string>;

TEST(RelativePath, NamesAndPathsBeneath) {
    using namespace std::string_literals;
    struct Case {
        std::string text;
        bool name, beneath;
        std::optional<Names> names;  // as archives write them
    } cases[] = {
        {"tool", true, true, Names{"tool"}},
        {"bin/tool", false, true, Names{"bin", "tool"}},
        {"..tool", true, true, Names{"..tool"}},
        {"", false, false, Names{}},
        {".", false, false, Names{}},
        {"..", false, false, std::nullopt},
        {"/etc/passwd", false, false, std::nullopt},
        {"bin/../../x", false, false, std::nullopt},
        {"bin/..", false, false, std::nullopt},
        // Spellings that stay inside but say less plainly where they lead.
        {"./bin/tool", false, false, Names{"bin", "tool"}},
        {"bin//tool", false, false, Names{"bin", "tool"}},
        {"bin/", false, false, Names{"bin"}},
        {"bin/./tool", false, false, Names{"bin", "tool"}},
        {"a\0b"s, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(sys::RelativePath::isName(c.text), c.name);
        EXPECT_EQ(sys::RelativePath::isBeneath(c.text), c.beneath);
        EXPECT_EQ(sys::RelativePath::names(c.text), c.names);
    }
}

TEST(RelativePath, WhereALinkPoints) {
    struct Case {
        Names at;
        std::string target;
        std::optional<Names> points;
    } cases[] = {
        {{"bin", "hadolint"}, "../lib/hadolint", Names{"lib", "hadolint"}},
        {{"bin", "h"}, "hadolint", Names{"bin", "hadolint"}},
        {{"bin", "h"}, "./hadolint", Names{"bin", "hadolint"}},
        {{"bin", "up"}, "..", Names{}},  // the folder itself
        {{"bin", "up"}, "../..", std::nullopt},
        {{"a", "b", "c", "up"}, "../../..", Names{}},
        // The same link moved up two levels leads two levels out.
        {{"bin", "up"}, "../../..", std::nullopt},
        {{"up"}, "..", std::nullopt},
        {{"bin", "x"}, "/bin/sh", std::nullopt},
        {{"bin", "x"}, "", std::nullopt},
        // Behind a name that is itself a link, ".." does not go where the text says.
        {{"lib", "up2"}, "up/..", std::nullopt},
        {{"lib", "x"}, "../lib/../bin/x", std::nullopt},
        {{}, "x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(sys::RelativePath::linkTarget(c.at, c.target), c.points);
    }
}

}  // namespace
}  // namespace ovrane
