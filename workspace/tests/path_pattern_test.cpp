/*
 * Pins down glob matching on paths and the secret-file rules built on it. Translation fixes the
 * exact regular expression for a glob, and Matching checks the answers a PathPattern gives. A
 * randomised test holds the direct matcher to the translated expression, so a change to one must
 * be made in the other. The DenyRules tests fix the default list, the pattern forms and the
 * agreement between the full test and the one for single entries.
 */
#include "ovrane/kit/text/rx.h"
#include "ovrane/workspace/deny_rules.h"
#include "ovrane/workspace/path_pattern.h"
#include "simple_glob.h"

#include <gtest/gtest.h>

#include <random>

using namespace ovrane::workspace;

namespace {

TEST(PathPattern, Translation) {
    struct Case { const char* glob; const char* regex; };
    for (const auto& c : std::vector<Case>{
             {"*.tf", "^[^/]*\\.tf$"},
             {"**/x", "^(?:.*/)?x$"},
             {"a/**", "^a/.*$"},
             {"a**b", "^a.*b$"},
             {"?", "^[^/]$"},
             {"[!a-c]", "^[^a-c]$"},
             {"[a\\b]", "^[a\\\\b]$"},
             {"[]", "^[]$"},
             {"a[", "^a\\[$"},
             {"[x*", "^\\[x[^/]*$"},
             {"a\\b", "^a\\\\b$"},
             {".+()|{}^$", "^\\.\\+\\(\\)\\|\\{\\}\\^\\$$"},
             {"]/", "^]/$"},
             {"*\u0301", "^*\u0301$"},  // a star with a combining mark is an ordinary character
         })
        EXPECT_EQ(PathPattern::translate(c.glob), c.regex) << c.glob;
}

TEST(PathPattern, Matching) {
    struct Case { const char* glob; const char* path; bool matches; };
    for (const auto& c : std::vector<Case>{
             {"*", "a", true},            {"*", "a/b", false},           {"?", "/", false},
             {"**", "a/b", true},         {"**/x", "x", true},           {"**/x", "a/b/x", true},
             {"**/x", "ax", false},       {"a[", "a[", true},            {"[!a]", "/", true},
             {"[!a]", "a", false},        {"f(1)+.txt", "f(1)+.txt", true}, {"a\\b", "a\\b", true},
             {".env", ".ENV", false},     {"a*", "a\nb", true},          {"x", "x\n", true},
             {"x", "x\n\n", false},       {"[z-a]", "q", false},  // an expression ICU rejects matches nothing
             {"src/*.tf", "src/a.tf", true}, {"src/*.tf", "src/x/a.tf", false},
             // A "/" carrying a combining mark is no folder separator of "**/".
             {"a.+()|{}^$\\b", "a.+()|{}^$\\b", true}, {"a.b", "axb", false}, {"a+", "aa", false},
             {"(a|b)", "a", false},   {"{a,b}", "a", false},         {"^a$", "a", false},
             {"**/\u0301x", "\u0301x", false}, {"**/\u0301x", "/\u0301x", true}, {"**/\u0301x", "a/\u0301x", true},
         }) {
        PathPattern p(c.glob);
        EXPECT_EQ(p.matches(c.path), c.matches) << c.glob << " / " << c.path;
    }
    EXPECT_EQ(PathPattern("a"), PathPattern("a"));
    EXPECT_FALSE(PathPattern("a") == PathPattern("b"));
}

// The direct matcher must answer exactly as the regular expression does.
TEST(PathPattern, DirectMatcherAgreesWithTheExpression) {
    // The fixed seed gives the same globs and paths on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    // The lone combining mark can land after a star or a slash, where it changes what that
    // character means.
    const std::vector<std::string> globParts{"a", "b", ".", "*", "/", "**/", "**", "?", "ab", "\u00e9", "\u0301", "\\", "[ab]"};
    const std::vector<std::string> pathParts{"a", "b", ".", "/", "ab", "\u00e9", "e\u0301", "\u0301", "\\", "\n",
                                             "\u2028"};
    int simple = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string glob, path;
        for (int i = rng() % 5; i >= 0; --i) glob += globParts[rng() % globParts.size()];
        for (int i = rng() % 7; i >= 0; --i) path += pathParts[rng() % pathParts.size()];
        // make() may decline a glob, and matches() may decline a path; neither counts as a
        // disagreement, since there is no answer to compare.
        auto direct = detail::SimpleGlob::make(glob);
        if (!direct) continue;
        ++simple;
        auto answer = direct->matches(path);
        if (!answer) continue;
        // A search is enough for a whole-path test, because the translated expression carries its
        // own anchors.
        ovrane::text::Rx rx(PathPattern::translate(glob), 0);
        EXPECT_EQ(*answer, rx.search(path)) << glob << " / " << path;
    }
    // Keeps the test from passing without comparing much: if make() declined nearly every glob,
    // the loop would skip them and report no error.
    EXPECT_GT(simple, 1000);
}

// Each default secret pattern against the paths it must and must not deny.
TEST(DenyRules, Defaults) {
    const DenyRules& d = DenyRules::defaults();
    EXPECT_EQ(d.patterns().size(), 24u);
    // The list is compared in full and in order, so a change to the defaults has to be repeated
    // here and in the count above.
    EXPECT_EQ(d.patterns(),
              (std::vector<std::string>{".env", ".env.*", "*.pem", "*.key", "*.p8", "*.p12", "*.pfx", "*.keystore",
                                        "*.jks", "id_rsa*", "id_ed25519*", "id_ecdsa*", "*.tfstate", "*.tfstate.*",
                                        "credentials", "credentials.*", ".netrc", ".npmrc", ".pypirc", ".ssh/",
                                        ".aws/", ".gnupg/", ".kube/config", ".docker/config.json"}));
    // A pattern without a slash is tried on each component, so ".env/x" and "credentials/x" are
    // denied through their parent folder. One ending in a slash also covers the folder itself, as
    // with ".ssh".
    for (const char* path : {".env", "a/b/.env", ".env.local", "app/.env.production", ".env/x", "id_rsa", "id_rsa.pub",
                             "x/id_ed25519", "keys/server.key", "c.pem", "credentials", "credentials/x",
                             "credentials.json", ".ssh", "a/.ssh/known_hosts", ".kube/config", "home/.kube/config",
                             ".aws/credentials", ".aws/config", "state/prod.tfstate", "prod.tfstate.backup",
                             ".docker/config.json", "x/.netrc", "keystore.jks"})
        EXPECT_TRUE(d.denies(path)) << path;
    // Matching is case-sensitive and takes whole components, so ".ENV" and "a.env" pass. A path
    // rule must end where the path ends, which is why ".kube/config/x" is not denied.
    for (const char* path : {"", "/", "//", ".ENV", "env", "a.env", "my.env.local", "keys/server.keys", ".kube/config/x",
                             ".kube/configs", "kube/config", "credential", "README.md", "x/.sshx", "tfstate"})
        EXPECT_FALSE(d.denies(path)) << path;
}

TEST(DenyRules, PatternForms) {
    DenyRules folderWithSlash({"a/b/"});  // tested against single components only
    EXPECT_FALSE(folderWithSlash.denies("a/b"));
    EXPECT_FALSE(folderWithSlash.denies("a/b/c"));
    EXPECT_FALSE(DenyRules({}).denies(".env"));
    DenyRules classes({"[z-a]", "k?y"});  // the rejected class is skipped, the other still works
    EXPECT_TRUE(classes.denies("dir/key"));
    EXPECT_FALSE(classes.denies("dir/z"));
    // A path rule matches whole components, at the start or after any "/".
    DenyRules pathRule({"x/y.txt"});
    EXPECT_TRUE(pathRule.denies("x/y.txt"));
    EXPECT_TRUE(pathRule.denies("a/x/y.txt"));
    EXPECT_FALSE(pathRule.denies("ax/y.txt"));
    EXPECT_FALSE(pathRule.denies("x/y.txt/z"));
}

// A line break in a folder name hides nothing below it: "**" and the "**/" of
// path rules cross line ends in deny rules.
TEST(DenyRules, LineBreaksInNamesHideNothing) {
    const DenyRules& d = DenyRules::defaults();
    for (const char* path : {"a\nb/.kube/config", "a\r/.kube/config", "x\u2028y/.docker/config.json",
                             "p\u0085/q/.kube/config", "a\nb/.env", "k\n/id_rsa"}) {
        EXPECT_TRUE(d.denies(path)) << path;
        EXPECT_TRUE(d.deniesEntry(path)) << path;
    }
    // Without a slash the pattern is tried on single components, so in the second path it meets
    // only the part after "x/".
    DenyRules inner({"a**b"});
    EXPECT_TRUE(inner.denies("a\nb"));
    EXPECT_TRUE(inner.denies("x/a\u2029b"));
    // The line break does not loosen the end of the rule: a path below config is still not
    // matched.
    EXPECT_FALSE(d.denies("a\nb/.kube/config/x"));
}

// The walk's shortcut agrees with the full test whenever the parents pass.
TEST(DenyRules, EntryTestAgreesWithFullTest) {
    const DenyRules& d = DenyRules::defaults();
    // None of these paths has a denied parent folder, which is the condition for the two tests to
    // agree; a path such as ".env/x" would not belong here.
    for (const char* path : {"a", "a/.env", "a/b/id_rsa.pub", "x/.kube/config", "docs/config", "a/b/c.pem", "a/b/c.txt",
                             ".docker/config.json", "q/.docker/config.json", "dir/credentials", "src/main.tf"})
        EXPECT_EQ(d.deniesEntry(path), d.denies(path)) << path;
}

}  // namespace
