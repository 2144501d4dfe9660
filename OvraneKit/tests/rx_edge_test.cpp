#include "ovrane/kit/text/rx.h"

#include <gtest/gtest.h>

using ovrane::text::Rx;
using ovrane::text::RxMatch;
namespace RxOptions = ovrane::text::RxOptions;

namespace {

const std::string crlf = "a\r\nb";

TEST(RxEdge, FindAllReportsGroupOneOrWholeMatch) {
    EXPECT_EQ(Rx("(a)|b", 0).findAll("ab"), (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(Rx("x*", 0).findAll("axb"), (std::vector<std::string>{"", "x", "", ""}));
}

TEST(RxEdge, MatchIsAnchoredSearchIsNot) {
    Rx b("b", 0);
    EXPECT_FALSE(b.match("ab"));
    EXPECT_TRUE(b.search("ab"));
    EXPECT_FALSE(b.at("ab").has_value());
    ASSERT_TRUE(b.find("ab").has_value());
    EXPECT_EQ(b.find("ab")->range(), (std::pair<size_t, size_t>{1, 2}));
}

TEST(RxEdge, SubTakesReplacementLiterally) {
    EXPECT_EQ(Rx("(b)", 0).sub("abc", "$1\\0"), "a$1\\0c");
}

TEST(RxEdge, NoMatch) {
    Rx z("z", 0);
    EXPECT_EQ(z.beforeFirstMatch("abc"), "abc");
    EXPECT_FALSE(z.first("abc"));
    EXPECT_EQ(z.count("abc"), 0u);
}

TEST(RxEdge, LineFeedInsideCrLfCannotBePlaced) {
    Rx lf("\n", 0);
    EXPECT_TRUE(lf.search(crlf));
    EXPECT_EQ(lf.count(crlf), 1u);
    EXPECT_FALSE(lf.first(crlf));
    EXPECT_TRUE(lf.findAll(crlf).empty());
    EXPECT_EQ(lf.sub(crlf, "-"), "a\r-b");
}

TEST(RxEdge, Groups) {
    auto m = Rx("(a)(x)?", 0).find("ab");
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->group(5));
    EXPECT_FALSE(m->group(2));
    EXPECT_EQ(m->group(1), "a");
}

TEST(RxEdge, PositionsAreByteOffsets) {
    auto m = Rx("나", 0).find("가나다");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->range(), (std::pair<size_t, size_t>{3, 6}));
    EXPECT_EQ(m->length(), 1u);
    EXPECT_EQ(Rx("e", 0).findAll("e\u0301e"), (std::vector<std::string>{"e"}));
}

TEST(RxEdge, OptionBits) {
    EXPECT_TRUE(Rx::i("ABC").search("xabcx"));
    EXPECT_FALSE(Rx("a.b", 0).search("a\nb"));
    EXPECT_TRUE(Rx("a.b", 8).search("a\nb"));
    EXPECT_EQ(Rx("^x$", 16).count("x\nx"), 2u);
    EXPECT_EQ(Rx("^x$", 0).count("x\nx"), 0u);
}

TEST(RxEdge, CheckedCompileReportsAndTimesOut) {
    auto bad = Rx::checked("(", 0, 10);
    ASSERT_TRUE(std::holds_alternative<std::string>(bad));
    EXPECT_NE(std::get<std::string>(bad).find("U_REGEX"), std::string::npos);
    // The position in the message counts scalars, not UTF-16 units.
    auto late = Rx::checked("\U0001F600\U0001F600[", 0, 10);
    ASSERT_TRUE(std::holds_alternative<std::string>(late));
    EXPECT_EQ(std::get<std::string>(late), "U_REGEX_MISSING_CLOSE_BRACKET (line 1, character 3)");
    auto good = Rx::checked("a+", RxOptions::caseInsensitive, 10);
    ASSERT_TRUE(std::holds_alternative<Rx>(good));
    EXPECT_EQ(std::get<Rx>(good).count("aAxa"), 2u);
    auto slow = Rx::checked("(a+)+$", 0, 5);
    ASSERT_TRUE(std::holds_alternative<Rx>(slow));
    EXPECT_THROW(std::get<Rx>(slow).search(std::string(40, 'a') + "!"), Rx::TimedOut);
    // Backtracking that outgrows ICU's stack is reported the same way, not as
    // "no match"; a generous time limit keeps this from being a race.
    auto deep = Rx::checked("(a|b)*c", 0, 1000000);
    ASSERT_TRUE(std::holds_alternative<Rx>(deep));
    EXPECT_THROW(std::get<Rx>(deep).search(std::string(1000000, 'a')), Rx::TimedOut);
}

TEST(RxEdge, PositionsAboveTheBasicPlaneAreBytes) {
    // Subjects with surrogate pairs in UTF-16: byte offsets must not drift.
    std::string s = "\U0001F600a\U0001F44D\U0001F3FDb한c";
    auto all = Rx("[a-c]|한", 0).matches(s);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].range(), (std::pair<size_t, size_t>{4, 5}));
    EXPECT_EQ(all[1].range(), (std::pair<size_t, size_t>{13, 14}));
    EXPECT_EQ(all[2].text(), "한");
    EXPECT_EQ(all[3].range(), (std::pair<size_t, size_t>{17, 18}));
    // The skin-tone modifier belongs to the thumb: a match of it alone cannot
    // be placed, but the literal sub still replaces it.
    Rx tone("\U0001F3FD", 0);
    EXPECT_TRUE(tone.matches(s).empty());
    EXPECT_EQ(tone.count(s), 1u);
    EXPECT_EQ(tone.sub(s, "!"), "\U0001F600a\U0001F44D!b한c");
    EXPECT_EQ(tone.sub(s, [](const RxMatch&) { return std::string("!"); }), s);
    auto m = Rx("(a)(\U0001F44D\U0001F3FD)", 0).find(s);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->length(), 3u);
    EXPECT_EQ(m->group(2), "\U0001F44D\U0001F3FD");
    EXPECT_EQ(m->source(), s);
}

TEST(RxEdge, SubjectOfEveryMatchStaysAliveWithTheMatch) {
    std::optional<RxMatch> kept;
    {
        std::string subject = "key=value";
        kept = Rx("(\\w+)=(\\w+)", 0).find(subject);
        subject.assign(subject.size(), 'x');
    }
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->group(2), "value");
}

TEST(RxEdge, EscapeMatchesExactly) {
    std::string t = "a.b*c?(d)[e]{f}^$|\\+ 한";
    EXPECT_EQ(Rx(Rx::escape(t), 0).first("xx" + t + "yy"), t);
    // Every ASCII character, alone and doubled, under each option the system uses.
    for (int c = 1; c < 0x80; ++c) {
        std::string one(1, static_cast<char>(c)), two(2, static_cast<char>(c));
        for (uint32_t options : {0u, 1u, 8u, 16u, 17u}) {
            Rx rx(Rx::escape(two), options);
            EXPECT_EQ(rx.count(two + "\x01" + two), 2u) << c << " options " << options;
            EXPECT_FALSE(rx.search(one)) << c;
        }
    }
    EXPECT_EQ(Rx::escape("\\Qa\\E"), "\\\\Qa\\\\E");
    EXPECT_TRUE(Rx(Rx::escape("\\Qa\\E"), 0).match("\\Qa\\E"));
}

}  // namespace

namespace {

// A built-in pattern that ICU gives up on (its backtracking stack fills up)
// reads as no match, but never silently: a release build counts it and says so
// on standard error; a debug build stops.
TEST(RxEdge, BuiltInPatternThatIcuGivesUpOnShows) {
    const Rx alternation("(?:a|b)*c", 0);
    const std::string subject(2'000'000, 'a');
#ifdef NDEBUG
    const uint64_t before = Rx::builtInFailures();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(alternation.search(subject));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Rx::builtInFailures(), before + 1);
    EXPECT_NE(said.find("built-in regular expression /(?:a|b)*c/ failed: U_REGEX_STACK_OVERFLOW"), std::string::npos)
        << said;
    // What ICU can finish is no failure.
    EXPECT_TRUE(alternation.search("abac"));
    EXPECT_EQ(Rx::builtInFailures(), before + 1);
#else
    EXPECT_DEATH(alternation.search(subject), "built-in regular expression /\\(\\?:a\\|b\\)\\*c/ failed");
#endif
}

}  // namespace
