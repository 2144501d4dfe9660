#include "ovrane/kit/rx.h"

#include <gtest/gtest.h>

using ovrane::Rx;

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
    auto slow = Rx::checked("(a+)+$", 0, 5);
    ASSERT_TRUE(std::holds_alternative<Rx>(slow));
    EXPECT_THROW(std::get<Rx>(slow).search(std::string(40, 'a') + "!"), Rx::TimedOut);
}

TEST(RxEdge, EscapeMatchesExactly) {
    std::string t = "a.b*c?(d)[e]{f}^$|\\+ 한";
    EXPECT_EQ(Rx(Rx::escape(t), 0).first("xx" + t + "yy"), t);
}

}  // namespace
