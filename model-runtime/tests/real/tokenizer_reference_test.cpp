// Encoding and decoding compared with @huggingface/tokenizers (a separate
// implementation of tokenizer.json, run by node) on the same generated
// tokenizer files and texts. The reference must be installed (scripts/setup).
#include "ovrane/runtime/tokenizer.h"
#include "test_support.h"
#include "tiny_folders.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

namespace ovrane::runtime {
namespace {

using fixtures::TokenizerKind;
namespace fs = std::filesystem;

// An unset variable and an empty one both fall back to the folder in the source tree; without the
// test for an empty string the result would be a path relative to the working directory. Whether
// the module exists is left for the test to check.
fs::path referenceModule() {
    const char* env = std::getenv("OVRANE_NPM_MODULES");
    fs::path modules = env && *env ? fs::path(env) : fs::path(OVRANE_SOURCE_DIR) / "scripts/npm/node_modules";
    return modules / "@huggingface/tokenizers/dist/tokenizers.mjs";
}

// Node puts its own path and the script's in argv[0] and argv[1], so argv[2] is the module's URL.
// The request is read from descriptor 0, standard input, and the answer is one JSON array in the
// order of the texts. Nothing else may be printed to standard output, because the test parses all
// of it.
const char* const referenceScript = R"JS(
import { readFileSync } from "node:fs";
const { Tokenizer } = await import(process.argv[2]);
const request = JSON.parse(readFileSync(0, "utf8"));
const tokenizer = new Tokenizer(JSON.parse(readFileSync(request.tokenizer, "utf8")),
                                JSON.parse(readFileSync(request.config, "utf8")));
const out = request.texts.map((text) => {
  const withSpecial = tokenizer.encode(text).ids;
  const plain = tokenizer.encode(text, { add_special_tokens: false }).ids;
  return {
    with: withSpecial,
    plain,
    // The reference refuses to decode an empty list.
    decoded: plain.length ? tokenizer.decode(plain, { clean_up_tokenization_spaces: false }) : "",
    decodedSkip: withSpecial.length
      ? tokenizer.decode(withSpecial, { skip_special_tokens: true, clean_up_tokenization_spaces: false }) : "",
  };
});
process.stdout.write(JSON.stringify(out));
)JS";

std::vector<std::string> sampleTexts() {
    // Each text must be valid UTF-8, or dumping the request as JSON throws. A \x escape swallows
    // every hex digit that follows, so the character after one has to lie outside 0-9 and a-f, as
    // the "l" of "line" does.
    std::vector<std::string> texts = {
        "",
        " ",
        "서버를 배포하려면 먼저 terraform plan 을 실행하세요.",
        "한국어 문장과 한 글자: 한",
        "resource \"aws_instance\" \"web\" {\n  ami = \"ami-0c55b159\"\n}\n",
        "if [ -z \"$HOME\" ]; then echo fi; fi",
        "emoji 😀🚀 and → arrows, x² ﬁle ｆｕｌｌｗｉｄｔｈ",
        "   leading and trailing   ",
        "runs\n\n\n\tof\t\t white      space\r\n",
        "added<|im_end|>tokens<turn|>inside [code]text <mask> here",
        "<|tool_call>call:list{path:<|\"|>src<|\"|>}<tool_call|>",
        "e\xCC\x81 decomposed and \xC3\xA9 composed",
        "don't it's they're we've I'm you'll he'd",
        "1234567890 3.14159 1.29",
        "\xE2\x80\xA8line\xC2\x85separators\xE3\x80\x80ideographic",
    };
    std::string longWord;
    // One word without a space: 3000 repeats of 5 characters or 11 bytes, so 15000 characters in
    // 33000 bytes.
    for (int i = 0; i < 3000; ++i) longWord += "가나다ab";
    texts.push_back(longWord);
    texts.push_back(std::string(5000, ' ') + "x" + std::string(3000, '\n'));
    for (uint32_t seed = 1; seed <= 6; ++seed) texts.push_back(fixtures::mixedText(1500, seed));
    return texts;
}

// Where two id lists part, with the tokens around it, for a readable failure.
std::string firstDifference(const Tokenizer& t, const std::vector<int32_t>& ours, const std::vector<int32_t>& theirs) {
    size_t i = 0;
    while (i < ours.size() && i < theirs.size() && ours[i] == theirs[i]) ++i;
    // A list that is a prefix of the other stops the loop at its own end, so both lengths must be
    // reached before the lists count as equal.
    if (i == ours.size() && i == theirs.size()) return "same";
    auto show = [&](const std::vector<int32_t>& ids) {
        std::string out;
        // Shows up to three ids before the difference, the differing one in brackets and three
        // after: i = 5 gives 2 to 8, i = 1 gives 0 to 4. The test for i >= 3 keeps the unsigned
        // subtraction from wrapping. A list that ends at i shows no bracketed token.
        for (size_t k = i >= 3 ? i - 3 : 0; k < std::min(ids.size(), i + 4); ++k) {
            out += k == i ? "[" : "";
            out += t.idToToken(ids[k]).value_or("?");
            out += k == i ? "] " : " ";
        }
        return out;
    };
    return "at " + std::to_string(i) + ": ours " + show(ours) + "| reference " + show(theirs);
}

// `name` becomes the last part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
struct Case {
    TokenizerKind kind;
    size_t vocab;
    const char* name;
};

class TokenizerReferenceTest : public ::testing::TestWithParam<Case> {};

// One node process answers for all texts of a case, and the loop then compares text by text. Both
// sides load the same tokenizer JSON.
TEST_P(TokenizerReferenceTest, EncodesAndDecodesLikeTheReference) {
    // A missing reference fails the test instead of skipping it.
    ASSERT_TRUE(fs::exists(referenceModule())) << "missing " << referenceModule() << "; run scripts/setup";
    testing::TempDir dir;
    // Known difference: the reference ignores Metaspace's "split" and runs the
    // Unigram lattice over the whole text, which changes how equal-scoring
    // segmentations are chosen (float rounding of longer sums). Its files here
    // therefore do not split; the split itself is covered by the unit tests.
    auto json = fixtures::tokenizerJSON(GetParam().kind, fixtures::mixedText(40000, 3), GetParam().vocab, false);
    auto tokenizerPath = dir.write("tokenizer.json", json);
    auto configPath = dir.write("tokenizer_config.json", R"({"clean_up_tokenization_spaces": false})");
    auto scriptPath = dir.write("reference.mjs", referenceScript);
    auto texts = sampleTexts();
    nlohmann::json request = {{"tokenizer", tokenizerPath.string()}, {"config", configPath.string()}, {"texts", texts}};
    // The module is passed as a file URL, the form in which import() takes an absolute path.
    auto result = testing::run({"node", scriptPath.string(), "file://" + referenceModule().string()}, request.dump());
    ASSERT_EQ(result.exitCode, 0) << result.err;
    auto reference = nlohmann::json::parse(result.out);
    // The loop indexes `reference` by the position of the text, so the lengths have to agree
    // first.
    ASSERT_EQ(reference.size(), texts.size());

    auto tokenizer = Tokenizer::fromJSON(json);
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE("text " + std::to_string(i) + ": " + texts[i].substr(0, 80));
        auto plain = reference[i]["plain"].get<std::vector<int32_t>>();
        auto withSpecial = reference[i]["with"].get<std::vector<int32_t>>();
        auto ours = tokenizer.encode(texts[i], false);
        EXPECT_EQ(ours, plain) << firstDifference(tokenizer, ours, plain);
        EXPECT_EQ(tokenizer.encode(texts[i], true), withSpecial);
        // Decoding starts from the reference's ids, not ours, so a fault in encoding does not show
        // up here as a second failure. For an empty list the script answers "", which our decoder
        // must return as well.
        EXPECT_EQ(tokenizer.decode(plain), reference[i]["decoded"].get<std::string>());
        EXPECT_EQ(tokenizer.decode(withSpecial, true), reference[i]["decodedSkip"].get<std::string>());
    }
}

// Each kind runs with a smaller and a larger vocabulary.
INSTANTIATE_TEST_SUITE_P(Kinds, TokenizerReferenceTest,
                         ::testing::Values(Case{TokenizerKind::byteLevelBPE, 300, "byteLevelSmall"},
                                           Case{TokenizerKind::byteLevelBPE, 1500, "byteLevel"},
                                           Case{TokenizerKind::sentencePieceBPE, 400, "sentencePieceSmall"},
                                           Case{TokenizerKind::sentencePieceBPE, 1500, "sentencePiece"},
                                           Case{TokenizerKind::unigram, 500, "unigramSmall"},
                                           Case{TokenizerKind::unigram, 3000, "unigram"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ovrane::runtime
