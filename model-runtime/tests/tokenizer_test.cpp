#include "ovrane/runtime/tokenizer.h"
#include "tiny_folders.h"
#include "tokenizer/tokenizer_parts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ovrane::runtime {
namespace {

using fixtures::TokenizerKind;

const Tokenizer& tokenizerOf(TokenizerKind kind) {
    static const std::vector<Tokenizer> all = [] {
        std::vector<Tokenizer> t;
        auto corpus = fixtures::mixedText(40000, 3);
        for (auto k : {TokenizerKind::byteLevelBPE, TokenizerKind::sentencePieceBPE, TokenizerKind::unigram})
            t.push_back(Tokenizer::fromJSON(fixtures::tokenizerJSON(k, corpus, 1500)));
        return t;
    }();
    return all[size_t(kind)];
}

// Texts whose normalisation is the identity come back exactly from the
// byte-level and byte-fallback tokenizers.
TEST(TokenizerTest, RoundTripsText) {
    std::vector<std::string> texts = {"", "한", "x  \n\n\t y", fixtures::mixedText(20000, 9), "😀😀 한한 →→",
                                      "<turn|>[code]<|tool_call>", std::string(3000, ' ')};
    auto firstDifference = [](const std::string& a, const std::string& b) {
        size_t i = 0;
        while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
        return i == a.size() && i == b.size() ? std::string("none") : "at byte " + std::to_string(i);
    };
    for (auto text : texts) {
        SCOPED_TRACE(text.substr(0, 60));
        const auto& bpe = tokenizerOf(TokenizerKind::sentencePieceBPE);
        EXPECT_EQ(firstDifference(bpe.decode(bpe.encode(text, false)), text), "none");
        // The byte-level file normalises to NFC, which these texts already are;
        // its "[code]" token swallows the white space after it.
        for (size_t at; (at = text.find("[code]")) != std::string::npos;) text.erase(at, 6);
        const auto& bytes = tokenizerOf(TokenizerKind::byteLevelBPE);
        EXPECT_EQ(firstDifference(bytes.decode(bytes.encode(text, false)), text), "none");
    }
}

// The Unigram pre-tokenizer cuts the text into words at "▁": encoding a text
// is encoding each word alone.
TEST(TokenizerTest, MetaspaceSplitEncodesWordByWord) {
    const auto& t = tokenizerOf(TokenizerKind::unigram);
    std::string text = "terraform plan 을 실행하세요. kubectl apply -f deployment.yaml";
    std::vector<int32_t> joined;
    size_t start = 0;
    while (start <= text.size()) {
        size_t space = text.find(' ', start);
        std::string word = text.substr(start, space == std::string::npos ? std::string::npos : space - start);
        auto ids = t.encode(word, false);
        joined.insert(joined.end(), ids.begin(), ids.end());
        if (space == std::string::npos) break;
        start = space + 1;
    }
    EXPECT_EQ(t.encode(text, false), joined);
    auto withSpecial = t.encode(text, true);
    ASSERT_GE(withSpecial.size(), 2u);
    EXPECT_EQ(withSpecial.front(), 0);  // <s>
    EXPECT_EQ(withSpecial.back(), 2);   // </s>
    EXPECT_EQ(t.decode(withSpecial, true), text);
}

// "한" is not in the SentencePiece vocabulary: it reaches the model as three
// byte tokens, and the stream hands it out only when all three are there.
TEST(StreamingDetokenizerTest, WaitsForEveryByteOfACharacter) {
    const auto& t = tokenizerOf(TokenizerKind::sentencePieceBPE);
    auto ids = t.encode("가 한 글자", false);
    auto b0 = *t.tokenToId("<0xED>"), b1 = *t.tokenToId("<0x95>"), b2 = *t.tokenToId("<0x9C>");
    const int32_t bytes[] = {b0, b1, b2};
    auto at = std::search(ids.begin(), ids.end(), std::begin(bytes), std::end(bytes));
    ASSERT_NE(at, ids.end());
    StreamingDetokenizer stream(t);
    std::string out;
    for (auto it = ids.begin(); it != ids.end(); ++it) {
        std::string piece = stream.push(*it);
        if (it == at || it == at + 1) {
            EXPECT_EQ(piece, "") << "a partial character was handed out";
        }
        if (it == at + 2) {
            EXPECT_TRUE(piece.find("한") != std::string::npos) << piece;
        }
        out += piece;
    }
    out += stream.finish();
    EXPECT_EQ(out, "가 한 글자");
}

TEST(StreamingDetokenizerTest, PiecesJoinToTheWholeDecodingForEveryKind) {
    for (auto kind : {TokenizerKind::byteLevelBPE, TokenizerKind::sentencePieceBPE, TokenizerKind::unigram}) {
        const auto& t = tokenizerOf(kind);
        std::string text = fixtures::mixedText(3000, 21);
        auto ids = t.encode(text, true);
        StreamingDetokenizer stream(t);
        std::string out;
        for (int32_t id : ids) {
            std::string piece = stream.push(id);
            EXPECT_EQ(piece.find("\xEF\xBF\xBD"), std::string::npos);
            out += piece;
        }
        out += stream.finish();
        EXPECT_EQ(out, t.decode(ids, true)) << int(kind);
    }
}

// A character cut at the end of a reply is shown as U+FFFD, also where its
// bytes follow a whole character of byte tokens (decoded together, the run
// would read as broken bytes from its start).
TEST(StreamingDetokenizerTest, ACutCharacterAtTheEndStaysVisible) {
    const auto& t = tokenizerOf(TokenizerKind::sentencePieceBPE);
    auto byte = [&](int b) {
        char name[8];
        std::snprintf(name, sizeof name, "<0x%02X>", b);
        return *t.tokenToId(name);
    };
    const std::string cut = "\xEF\xBF\xBD";
    struct Case {
        std::vector<int> bytes;
        std::string shown;
    } cases[] = {
        {{0xF0, 0xA0, 0x80, 0x80, 0xF0, 0xA0}, "\U00020000" + cut + cut},
        {{0xED, 0x95, 0x9C, 0xED, 0x95}, "한" + cut + cut},
        {{0xED, 0x95}, cut + cut},
        {{0xED, 0x95, 0x9C}, "한"},
    };
    for (const auto& c : cases) {
        StreamingDetokenizer stream(t);
        std::string out;
        for (int b : c.bytes) out += stream.push(byte(b));
        out += stream.finish();
        EXPECT_EQ(out, c.shown) << c.bytes.size();
    }
}

// Bytes that never complete a character are handed out as U+FFFD as they
// come, so a stream of them neither stalls nor grows its window.
TEST(StreamingDetokenizerTest, BrokenBytesDoNotStall) {
    const auto& t = tokenizerOf(TokenizerKind::sentencePieceBPE);
    int32_t ff = *t.tokenToId("<0xFF>");
    StreamingDetokenizer stream(t);
    std::string out;
    size_t emptyRun = 0, longestEmptyRun = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string piece = stream.push(ff);
        emptyRun = piece.empty() ? emptyRun + 1 : 0;
        longestEmptyRun = std::max(longestEmptyRun, emptyRun);
        out += piece;
    }
    out += stream.finish();
    EXPECT_LE(longestEmptyRun, 8u);
    std::string expected;
    for (int i = 0; i < 20000; ++i) expected += "\xEF\xBF\xBD";
    EXPECT_EQ(out, expected);
}

// Inputs that make naive tokenizers quadratic: one long word for BPE merges,
// long white space runs for the split pattern, many added tokens in a row.
TEST(TokenizerTest, LongInputsStayLinear) {
    std::string word;
    for (int i = 0; i < 20000; ++i) word += "terraform가";
    std::string spaces(1 << 18, ' ');
    std::string added;
    for (int i = 0; i < 10000; ++i) added += "<turn|>x";
    for (auto kind : {TokenizerKind::byteLevelBPE, TokenizerKind::sentencePieceBPE, TokenizerKind::unigram}) {
        const auto& t = tokenizerOf(kind);
        for (const std::string* text : {&word, &spaces, &added}) EXPECT_FALSE(t.encode(*text, false).empty());
    }
}

// A long added token costs nothing where the text does not spell it: the ids
// of a text are the same with it, and finding the added tokens walks about
// as far (one trie step at most per byte more, where the old search tried
// every length up to the token's at each position).
TEST(TokenizerTest, LongAddedTokenChangesNeitherIdsNorCost) {
    const std::string text = fixtures::mixedText(100 << 10, 4);
    const std::string longToken = fixtures::mixedText(64 << 10, 5);
    ASSERT_EQ(text.find(longToken.substr(0, 64)), std::string::npos);
    auto json = nlohmann::json::parse(fixtures::tokenizerJSON(TokenizerKind::byteLevelBPE, text, 1500));
    auto withLong = json;
    withLong["added_tokens"].push_back({{"id", 5000}, {"content", longToken}, {"special", true}});
    EXPECT_EQ(Tokenizer::fromJSON(withLong.dump()).encode(text), Tokenizer::fromJSON(json.dump()).encode(text));

    std::vector<std::string_view> contents;
    for (const auto& a : json["added_tokens"]) contents.push_back(a["content"].get_ref<const std::string&>());
    auto walk = [&](const tok::AddedTokenMatcher& m) {
        uint64_t steps = 0;
        size_t found = 0;
        size_t at = 0;
        while (auto hit = m.next(text, at, &steps)) {
            at = hit->start + hit->length;
            ++found;
        }
        return std::make_pair(found, steps);
    };
    auto without = walk(tok::AddedTokenMatcher(contents));
    contents.push_back(longToken);
    auto with = walk(tok::AddedTokenMatcher(contents));
    EXPECT_EQ(with.first, without.first);
    EXPECT_LE(with.second, without.second + text.size());
}

// Of the added tokens at one position the longest is found, and the leftmost
// position wins over a longer token further on.
TEST(TokenizerTest, AddedTokensAreFoundLeftmostThenLongest) {
    std::vector<std::string_view> contents = {"<a>", "<a><b>", "a><b>x", "", "<a>"};
    tok::AddedTokenMatcher m(contents);
    auto hit = m.next("x<a><b>x", 0);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->start, 1u);
    EXPECT_EQ(hit->length, 6u);
    EXPECT_EQ(hit->token, 1u);
    hit = m.next("x<a><c>", 0);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->token, 4u);  // of equal contents, the last
    EXPECT_FALSE(m.next("a>", 0));
    EXPECT_FALSE(tok::AddedTokenMatcher({"", ""}).next("abc", 0));
}

// Tables past a few times the largest published tokenizers are refused while
// the file is read, with a text that says which.
TEST(TokenizerTest, TablesPastTheirCapsAreRefused) {
    auto entries = [](size_t n, const std::string& one) {
        std::string out;
        out.reserve(n * (one.size() + 1));
        for (size_t i = 0; i < n; ++i) out += (i ? "," : "") + one;
        return out;
    };
    std::string manyVocab = R"({"model":{"type":"BPE","vocab":{)";
    for (size_t i = 0; i <= Tokenizer::maxVocabulary; ++i) manyVocab += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
    manyVocab += R"(},"merges":[]}})";
    struct Case {
        const char* what;
        std::string text;
        std::string reason;
    } cases[] = {
        {"vocabulary", manyVocab, "the vocabulary has more than 1048576 entries"},
        {"unigram vocabulary",
         R"({"model":{"type":"Unigram","vocab":[)" + entries(Tokenizer::maxVocabulary + 1, R"(["a",0])") + "]}}",
         "the vocabulary has more than 1048576 entries"},
        {"merges", R"({"model":{"type":"BPE","vocab":{},"merges":[)" + entries(Tokenizer::maxMerges + 1, R"("a b")") + "]}}",
         "the merges have more than 2097152 entries"},
        {"added tokens", R"({"added_tokens":[)" + entries(Tokenizer::maxAddedTokens + 1, R"({"id":0,"content":"a"})") + "]}",
         "added_tokens has more than 65536 entries"},
        {"values", R"({"normalizer":{"type":"NFC","x":[)" + entries(Tokenizer::maxValues + 1, "0") + "]}}",
         "the file has more than 8388608 entries"},
        {"nesting", R"({"normalizer":)" + std::string(100000, '[') + std::string(100000, ']') + "}", "nested too deeply"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            Tokenizer::fromJSON(c.text);
            ADD_FAILURE() << "loaded";
        } catch (const Tokenizer::Failure& e) {
            EXPECT_EQ(e.description(), "tokenizer.json: " + c.reason);
        }
    }
}

TEST(TokenizerTest, RefusesFilesItCannotRead) {
    auto good = nlohmann::json::parse(fixtures::tokenizerJSON(TokenizerKind::byteLevelBPE, "a b c", 260));
    auto with = [&](const std::function<void(nlohmann::json&)>& change) {
        auto j = good;
        change(j);
        return j.dump();
    };
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"not JSON", "{\"model\": "},
        {"not an object", "[]"},
        {"no model", with([](auto& j) { j.erase("model"); })},
        {"unknown model", with([](auto& j) { j["model"]["type"] = "WordLevel"; })},
        {"unknown normalizer", with([](auto& j) { j["normalizer"] = {{"type", "Magic"}}; })},
        {"merge outside vocabulary", with([](auto& j) { j["model"]["merges"].push_back("zz qq"); })},
        {"merge of three", with([](auto& j) { j["model"]["merges"].push_back("a b c"); })},
        {"bad regex", with([](auto& j) {
             j["pre_tokenizer"] = {{"type", "Split"}, {"pattern", {{"Regex", "(unclosed"}}}, {"behavior", "Isolated"}};
         })},
        {"sparse ids", with([](auto& j) { j["model"]["vocab"]["far"] = 2000000000; })},
        {"negative id", with([](auto& j) { j["model"]["vocab"]["neg"] = -1; })},
        {"added token id", with([](auto& j) { j["added_tokens"][0]["id"] = "x"; })},
        {"template names unknown token", with([](auto& j) { j["post_processor"]["special_tokens"] = nlohmann::json::object(); })},
        {"unigram unk outside", R"({"model":{"type":"Unigram","unk_id":5,"vocab":[["a",-1.0]]}})"},
        {"unigram entry", R"({"model":{"type":"Unigram","vocab":[["a"]]}})"},
        {"charsmap not base64", R"({"normalizer":{"type":"Precompiled","precompiled_charsmap":"!!"},"model":{"type":"Unigram","vocab":[["a",-1.0]]}})"},
        {"charsmap trie size", R"({"normalizer":{"type":"Precompiled","precompiled_charsmap":"/////w=="},"model":{"type":"Unigram","vocab":[["a",-1.0]]}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(Tokenizer::fromJSON(c.text), Tokenizer::Failure);
    }
}

}  // namespace
}  // namespace ovrane::runtime
