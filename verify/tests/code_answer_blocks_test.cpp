// Fenced blocks of an answer and the views by kind: tag forms, fences that
// close mid-line or never, the fallbacks to untagged blocks and to prose, and
// which JSON bodies count.
#include "ovrane/verify/code_answer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test_support.h"

#include <string>
#include <vector>

namespace ovrane::verify {
namespace {

using Blocks = std::vector<CodeAnswer::FencedBlock>;
using Texts = std::vector<std::string>;

// Reduces blocks to tag and body, which can be compared with a plain table and printed when a test
// fails.
std::vector<std::pair<std::string, std::string>> pairs(const Blocks& blocks) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& b : blocks) out.emplace_back(b.lang, b.body);
    return out;
}

TEST(CodeAnswerFences, TagFormsAndFenceEnds) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::pair<std::string, std::string>> blocks;
    };
    // The tag is the run of tag characters after the backticks and optional blanks, lower-cased; a
    // colon or space ends it, and a leading brace leaves it empty. Any later run of three
    // backticks closes the block, even one meant to open another. In the swallowing case the yaml
    // fence closes the bash block, and the last fence then has no line feed after it, so it opens
    // nothing and one block remains.
    const Case cases[] = {
        {"upper-case tag", "```YAML\na: 1\n```\n", {{"yaml", "a: 1\n"}}},
        {"space and attributes after tag", "``` yaml title=x\na: 1\n```", {{"yaml", "a: 1\n"}}},
        {"tab before tag", "```\tbash\nls\n```", {{"bash", "ls\n"}}},
        {"colon file name after tag", "```yaml:deploy.yaml\na: 1\n```", {{"yaml", "a: 1\n"}}},
        {"Dockerfile tag", "```Dockerfile\nFROM alpine\n```", {{"dockerfile", "FROM alpine\n"}}},
        {"plus in tag", "```yaml+jinja\na: {{ x }}\n```", {{"yaml+jinja", "a: {{ x }}\n"}}},
        {"braces give no tag", "```{yaml}\na: 1\n```", {{"", "a: 1\n"}}},
        {"Hangul is a word character", "```설정\na\n```", {{"설정", "a\n"}}},
        {"non-ASCII tag lower-cased", "```ÄBC\na\n```", {{"äbc", "a\n"}}},
        {"four backticks: empty tag, closed by the first three of the run", "````\nls\n````\n", {{"", "ls\n"}}},
        {"closing fence mid-line", "```bash\nls```", {{"bash", "ls"}}},
        {"opening fence inside prose", "다음을 실행하세요: ```bash\nls -al\n``` 끝.", {{"bash", "ls -al\n"}}},
        {"CR of the opening line skipped, body keeps CRs", "```bash\r\nls\r\npwd\r\n```\r\n",
         {{"bash", "ls\r\npwd\r\n"}}},
        {"empty body", "```bash\n```", {{"bash", ""}}},
        {"never closed", "설명\n```bash\nls\n", {}},
        {"no line feed after the opening fence", "```bash", {}},
        {"unclosed block swallows the prose up to the next fence",
         "```bash\naws s3 ls\n\n이제 매니페스트입니다.\n\n```yaml\nkind: Pod\n```",
         {{"bash", "aws s3 ls\n\n이제 매니페스트입니다.\n\n"}}},
        {"two blocks in order", "```hcl\na = 1\n```\n사이\n```json\n{}\n```\n", {{"hcl", "a = 1\n"}, {"json", "{}\n"}}},
        {"inline code is no fence", "`ls` 와 ``x`` 는 코드가 아닙니다.\n", {}},
    };
    // Each text goes through the static function and through a constructed answer, which must
    // agree; the answer must also hand back its text unchanged.
    for (const auto& c : cases) {
        EXPECT_EQ(pairs(CodeAnswer::fencedBlocks(c.text)), c.blocks) << c.name;
        CodeAnswer answer(c.text);
        EXPECT_EQ(answer.text(), c.text) << c.name;
        EXPECT_EQ(pairs(answer.blocks()), c.blocks) << c.name;
    }
}

TEST(CodeAnswerKinds, TerraformBodies) {
    struct Case {
        const char* name;
        Blocks blocks;
        Texts hcl;
    };
    // Selection has two stages. Tagged bodies count only if a line starts with a Terraform
    // keyword, and untagged ones are tried when no tagged body passed. The fallback thus depends
    // on accepted bodies, not on the presence of a tag: the hcl block with just an ami attribute
    // does not keep the untagged resource out. A keyword must be a whole word, so data_source and
    // outputs do not pass for data and output.
    const Case cases[] = {
        {"tagged attribute snippet never taken, untagged resource is",
         {{"hcl", "ami = var.ami\n"}, {"", "resource \"aws_s3_bucket\" \"b\" {}\n"}},
         {"resource \"aws_s3_bucket\" \"b\" {}\n"}},
        {"tagged blocks with keywords win over untagged ones",
         {{"", "variable \"x\" {}\n"}, {"terraform", "provider \"aws\" {}\n"}, {"tf", "  module \"m\" {}\n"}},
         {"provider \"aws\" {}\n", "  module \"m\" {}\n"}},
        {"indented keyword counts, keyword prefix does not",
         {{"", "resources = 1\n"}, {"", "x = 1\n  resource \"a\" \"b\" {}\n"}},
         {"x = 1\n  resource \"a\" \"b\" {}\n"}},
        {"keyword must end at a word boundary", {{"hcl", "data_source = 1\n"}, {"", "outputs {}\n"}}, {}},
        {"text and yaml blocks are never Terraform", {{"text", "resource \"a\" \"b\" {}\n"}}, {}},
        {"hcl2 and ephemeral", {{"hcl2", "ephemeral \"x\" \"y\" {}\n"}}, {"ephemeral \"x\" \"y\" {}\n"}},
    };
    for (const auto& c : cases) EXPECT_EQ(CodeAnswer::hclBlocks(c.blocks), c.hcl) << c.name;

    // Bodies are joined with a line feed on top of the one each body ends in, hence the blank line
    // between the two in the expected text.
    CodeAnswer answer("```hcl\nresource \"a\" \"b\" {}\n```\n```tf\nlocals {}\n```\n");
    EXPECT_EQ(answer.hcl(), "resource \"a\" \"b\" {}\n\nlocals {}\n");
}

TEST(CodeAnswerKinds, YamlBodies) {
    struct Case {
        const char* name;
        Blocks blocks;
        Texts yaml;
    };
    // Here a tag alone is enough, unlike for Terraform: the body x passes under yml. An untagged
    // body needs a line starting with apiVersion: or kind:, indented or not, and is looked at only
    // when no block has a YAML tag.
    const Case cases[] = {
        {"tagged block taken whatever its content; untagged manifest then left out",
         {{"yaml", "a: 1\n"}, {"", "kind: Pod\n"}}, {"a: 1\n"}},
        {"untagged manifests when no block is tagged",
         {{"", "apiVersion: v1\n"}, {"", "  kind: Service\n"}, {"", "metadata: {}\n"}},
         {"apiVersion: v1\n", "  kind: Service\n"}},
        {"text block is never YAML", {{"text", "apiVersion: v1\n"}}, {}},
        {"yml tag", {{"yml", "x\n"}}, {"x\n"}},
        {"kind must be followed by a colon", {{"", "kind Pod\n"}}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(CodeAnswer::yamlBlocks(c.blocks), c.yaml) << c.name;

    CodeAnswer answer("```yaml\na: 1\n```\n```yaml\nb: 2\n```\n");
    EXPECT_EQ(answer.yamlText(), "a: 1\n\nb: 2\n");
}

TEST(CodeAnswerKinds, ShellBodiesAndProseLines) {
    struct Case {
        const char* name;
        std::string text;
        // The bodies taken from fences only; it stays empty when the shell text comes from the
        // prose.
        Texts shBlocks;
        std::string sh;
    };
    // The prose is consulted when the joined bodies are empty, not when there are no blocks. One
    // empty body joins to an empty text and falls back; two join to a single line feed, which is
    // not empty, so the kubectl line after them is ignored. Prose also accepts fewer tools than
    // untagged fences do: helm list is taken inside a fence, while helm ls in the prose is
    // skipped. Prose lines are joined without a final line feed, and their CR is dropped.
    const Case cases[] = {
        {"prose prompt line when there are no fences", "목록을 봅니다.\n$ aws s3 ls\n끝.", {}, "$ aws s3 ls"},
        {"empty first body joins as an empty line", "```bash\n```\n```sh\nls\n```\n", {"", "ls\n"}, "\nls\n"},
        {"one empty shell block falls back to the prose", "```bash\n```\n$ kubectl get pods\n", {""},
         "$ kubectl get pods"},
        {"two empty shell blocks join to a line feed, prose not consulted",
         "```bash\n```\n```zsh\n```\n$ kubectl get pods\n", {"", ""}, "\n"},
        {"tagged shell block taken whatever its content; untagged commands then left out",
         "```console\necho hi\n```\n```\naws s3 ls\n```\n", {"echo hi\n"}, "echo hi\n"},
        {"untagged blocks with tool command lines", "```\n$ helm list\n```\n```\nawsome\n```\n```\n  terraform plan\n```\n",
         {"$ helm list\n", "  terraform plan\n"}, "$ helm list\n\n  terraform plan\n"},
        {"prose lines kept whole, CR LF lines split, other words skipped",
         "먼저\r\n  $ aws ec2 describe-instances\r\naws\r\nawscli 설치\r\nkubectl\tget ns\r\n$ helm ls\r\n", {},
         "  $ aws ec2 describe-instances\nkubectl\tget ns"},
        {"lines inside non-shell blocks are no prose", "```yaml\naws s3 ls\n```\n", {}, ""},
        {"nothing at all", "설명뿐입니다.", {}, ""},
    };
    for (const auto& c : cases) {
        CodeAnswer answer(c.text);
        EXPECT_EQ(answer.shBlocks(), c.shBlocks) << c.name;
        EXPECT_EQ(answer.sh(), c.sh) << c.name;
    }
}

// Bodies with whether a strict JSON reader takes them; the same table is
// checked against Python's json.loads by the real-tools tests.
std::vector<std::pair<std::string, bool>> jsonCases() {
    // Each entry of the data file is an array of a body and a flag. A missing file entry or a
    // wrong type makes at() or get() throw, which fails the test that asked for the table.
    auto data = nlohmann::json::parse(testing::readFile(OVRANE_TEST_DATA "/code_answer/json_cases.json"));
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& c : data) out.emplace_back(c.at(0).get<std::string>(), c.at(1).get<bool>());
    return out;
}

TEST(CodeAnswerJSON, AcceptanceTable) {
    auto cases = jsonCases();
    // Without this check an emptied table would let the loop below pass without testing anything.
    ASSERT_GT(cases.size(), 20u);
    for (const auto& [body, accepted] : cases) {
        // The jsonc tag earns no leniency: both tags must give the same verdict on each body.
        for (const char* tag : {"json", "jsonc"}) {
            auto got = CodeAnswer::firstJSON(Blocks{{tag, body}});
            // Dumping the body as a JSON string escapes its line feeds and quotes, so a failing
            // case can be read on one line.
            EXPECT_EQ(got.has_value(), accepted) << nlohmann::json(body).dump();
            if (got) {
                EXPECT_EQ(*got, body);
            }
        }
    }
}

TEST(CodeAnswerJSON, FirstAcceptedTaggedBody) {
    // The first body fails on its comment, and the next two are valid JSON under tags that do not
    // count. The jsonc body is the first to pass and comes back with its outer spaces intact, so
    // the last block is never chosen.
    EXPECT_EQ(CodeAnswer::firstJSON({{"json", "// 설정\n{\"a\": 1}\n"}, {"", "{}\n"}, {"yaml", "{}\n"},
                                     {"jsonc", " {\"b\": [1, 2]} \n"}, {"json", "{}\n"}}),
              " {\"b\": [1, 2]} \n");
    // JSON has no fallback to untagged or text blocks, unlike the other kinds.
    EXPECT_EQ(CodeAnswer::firstJSON({{"", "{}\n"}, {"text", "[]\n"}}), std::nullopt);
    // The tag matches in any case, and a bare number is a complete JSON document.
    EXPECT_EQ(CodeAnswer("```JSON\n42\n```\n").firstJSON(), "42\n");
}

// A JSON block serves only the file the prose before it saves it as.
TEST(CodeAnswerJSON, FileBodiesByTheNameTheProseGivesThem) {
    // Each paragraph sets up one rule. The first two blocks are named by the prose before them,
    // the second with a folder in front. The tags.jsonc mention names no .json file, and
    // broken.json names a body that does not parse. The name cors.json appears only inside the
    // shell block, which is not prose.
    const CodeAnswer answer(
        "수명 주기 규칙은 `lifecycle.json`에 저장합니다.\n\n```json\n{\"Rules\": []}\n```\n\n"
        "CORS 설정은 이미 가진 파일을 씁니다. 알림 설정은 ./conf/notify.json으로 저장하세요.\n\n"
        "```json\n{\"TopicConfigurations\": []}\n```\n\n"
        "태그는 tags.jsonc가 아니라 아래 내용입니다.\n\n```json\n{\"TagSet\": []}\n```\n\n"
        "망가진 본문은 쓰지 않습니다: broken.json\n\n```json\n{\"a\": }\n```\n\n"
        "```bash\naws s3api put-bucket-cors --bucket b --cors-configuration file://cors.json\n```\n");
    struct Case {
        const char* path;
        std::optional<std::string> body;
    } cases[] = {
        {"lifecycle.json", "{\"Rules\": []}\n"},
        {"./policies/lifecycle.json", "{\"Rules\": []}\n"},
        {"notify.json", "{\"TopicConfigurations\": []}\n"},
        {"cors.json", std::nullopt},
        {"tags.jsonc", std::nullopt},
        {"tags.json", std::nullopt},
        {"broken.json", std::nullopt},
        {"", std::nullopt},
    };
    // Folders do not take part in the match: ./policies/lifecycle.json finds the block named
    // lifecycle.json, and notify.json finds ./conf/notify.json. Asking for tags.json must not
    // match the start of tags.jsonc, and an empty path finds nothing.
    for (const auto& c : cases) EXPECT_EQ(answer.jsonFile(c.path), c.body) << c.path;
    // A long run of name characters is read once, not once per ".json" in it.
    std::string prose(400000, 'a');
    // Every 8 characters become .json and three letters, which puts 50,000 possible name endings
    // into one unbroken run.
    for (size_t i = 0; i < prose.size(); i += 8) prose.replace(i, 5, ".json");
    // With no space before it, x.json is just the tail of the long name and does not match. The
    // space on the next line starts a new name, which does.
    EXPECT_EQ(CodeAnswer(prose + "x.json\n\n```json\n{}\n```\n").jsonFile("x.json"), std::nullopt);
    EXPECT_EQ(CodeAnswer(prose + " x.json\n\n```json\n{}\n```\n").jsonFile("x.json"), "{}\n");
}

TEST(CodeAnswerJSON, DeepNestingNeedsNoCallStack) {
    // A reader that recursed once per level would need 200,000 nested calls here and could exhaust
    // the stack.
    const size_t depth = 200000;
    std::string deep = std::string(depth, '[') + std::string(depth, ']');
    EXPECT_TRUE(CodeAnswer::firstJSON({{"json", deep}}));
    std::string objects;
    // Objects nest through a key and a colon, a different path from arrays; the innermost value is
    // null so that the text is complete.
    for (size_t i = 0; i < depth; ++i) objects += "{\"a\":";
    objects += "null" + std::string(depth, '}');
    EXPECT_TRUE(CodeAnswer::firstJSON({{"json", objects}}));
    // One closing bracket short: depth must still be counted exactly, not merely survived.
    EXPECT_FALSE(CodeAnswer::firstJSON({{"json", std::string(depth, '[') + std::string(depth - 1, ']')}}));
}

}  // namespace
}  // namespace ovrane::verify
