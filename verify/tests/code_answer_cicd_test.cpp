// CI/CD files of an answer: the paths an answer names for its blocks, and which
// blocks are Dockerfiles.
#include "ovrane/verify/code_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovrane::verify {
namespace {

using Texts = std::vector<std::string>;

// Gives one entry per fenced block, empty where the answer names no path, so the expected lists
// line up with the blocks.
std::vector<std::string> paths(const std::string& text) {
    std::vector<std::string> out;
    for (const auto& b : CodeAnswer(text).cicdBlocks()) out.push_back(b.path);
    return out;
}

// Makes the very long names below; a count of zero gives an empty string.
std::string repeated(const std::string& part, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += part;
    return out;
}

TEST(CodeAnswerPaths, FromFirstCommentOrLeadInLine) {
    struct Case {
        const char* name;
        std::string text;
        Texts paths;
    };
    // A comment on the first non-blank line of the body decides first, but only if the path is all
    // it holds. Otherwise the last path on the closest non-blank line before the fence is used,
    // and that search stops at the previous block. The comment form ignores case while the lead-in
    // form does not: CI.YML is accepted in the first and gives an empty path in the second. The
    // long cases hold runs of 100,000 and 200,000 name characters, which a pattern that retries
    // from each position would be slow to get through.
    const Case cases[] = {
        {"file comment", "```yaml\n# file: .github/workflows/ci.yml\non: push\n```", {".github/workflows/ci.yml"}},
        {"Korean comment with //", "```yaml\n// 파일: docker-compose.yaml\n```", {"docker-compose.yaml"}},
        {"bare path in backticks", "```dockerfile\n# `deploy/Dockerfile.prod`\nFROM a\n```", {"deploy/Dockerfile.prod"}},
        {"comment matched ignoring case, text kept as written", "```yaml\n# FILE: CI.YML\n```", {"CI.YML"}},
        {"comment after leading line feeds", "```yaml\n\n\n  #file:compose.yml  \nx: 1\n```", {"compose.yml"}},
        {"comment line ending in CR", "```yaml\r\n# file: ci.yml\r\non: push\r\n```", {"ci.yml"}},
        {"comment that names no file falls back to the lead-in line",
         "Save this as `.github/workflows/release.yml`:\n\n```yaml\n# build the image\n```",
         {".github/workflows/release.yml"}},
        {"comment with more words is no file comment", "ci.yml 입니다\n```yaml\n# file: a.yml (예시)\n```", {"ci.yml"}},
        {"last path of the lead-in line", "Create a Dockerfile and a .dockerignore:\n```\nnode_modules\n```",
         {".dockerignore"}},
        {"Hangul letters belong to the name", "다음 Dockerfile을 쓰세요:\n```dockerfile\nFROM a\n```", {"Dockerfile을"}},
        {"only CI/CD file kinds", "Save as main.tf:\n```hcl\nresource \"a\" \"b\" {}\n```", {""}},
        {"file path pattern is case-sensitive", "Save as CI.YML:\n```yaml\na: 1\n```", {""}},
        {"env files and Containerfile",
         "`.env.production` 파일:\n```\nA=1\n```\nbuild/Containerfile 입니다:\n```\nFROM a\n```", {".env.production", "build/Containerfile"}},
        {"blank lines between lead-in line and fence", "`k8s/app.yaml`:\n\n   \n\t\n```yaml\na: 1\n```", {"k8s/app.yaml"}},
        {"lead-in on the fence's own line", "파일 deploy.yml 내용: ```yaml\na: 1\n```", {"deploy.yml"}},
        {"lead-in starts after the previous block; a path in it is not reused",
         "`a.yml`:\n```yaml\na: 1\n```\n```yaml\nb: 1\n```\n다음은 `c.yml`\n```yaml\nc: 1\n```",
         {"a.yml", "", "c.yml"}},
        {"path inside the previous body is not a lead-in", "```\nsee b.yml\n```\n```yaml\nb: 1\n```", {"", ""}},
        {"parent folders kept as written", "`../../deploy/ci.yml`:\n```yaml\na: 1\n```", {"../../deploy/ci.yml"}},
        {"a path from the root loses only its leading slash, which no name holds",
         "/etc/app/compose.yaml 에 저장:\n```yaml\na: 1\n```", {"etc/app/compose.yaml"}},
        {"long runs of name characters around the path",
         std::string(100000, 'a') + "Containerfile " + std::string(100000, 'b') + "//`ci.yml`:\n```yaml\na: 1\n```",
         {"ci.yml"}},
        {"a long first line of file-name parts that is no comment",
         "`ci.yml`:\n```yaml\n# " + repeated("Dockerfile", 20000) + "!\n```", {"ci.yml"}},
        {"a long name in a file comment", "`ci.yml`:\n```yaml\n# " + repeated("Dockerfile", 20000) + "\n```",
         {repeated("Dockerfile", 20000)}},
        {"no fences", "`ci.yml` 파일을 만드세요.", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(paths(c.text), c.paths) << c.name;
}

TEST(CodeAnswerPaths, BlocksKeepTagAndBody) {
    // The first block has both a lead-in path and a file comment, so it also shows which of them
    // wins.
    std::string text = "`ci.yml`:\n```YAML\n# file: x.yml\njobs: {}\n```\n```\nls\n```";
    CodeAnswer answer(text);
    auto blocks = answer.cicdBlocks();
    // Fatal on purpose: the code below indexes both lists by the same position and reads the first
    // element.
    ASSERT_EQ(blocks.size(), answer.blocks().size());
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].lang, answer.blocks()[i].lang);
        EXPECT_EQ(blocks[i].body, answer.blocks()[i].body);
    }
    // The comment beats ci.yml from the lead-in line, and it stays part of the body although its
    // path has been read from it.
    EXPECT_EQ(blocks[0].path, "x.yml");
    EXPECT_EQ(blocks[0].body, "# file: x.yml\njobs: {}\n");
}

TEST(CodeAnswerDockerfiles, Detection) {
    struct Case {
        const char* name;
        std::string text;
        Texts dockerfiles;
    };
    // How much proof a body needs depends on its tag. Under a Docker tag one FROM line with an
    // image is enough, in any case. Untagged and text blocks also need an instruction line in
    // upper case, so FROM alpine alone fails and so does FROM alpine with run ls. Any other tag
    // rules the block out, even when the prose calls it Dockerfile. A .dockerignore path rules it
    // out too, whether it comes from a comment or the lead-in, and overrides the dockerfile tag.
    const Case cases[] = {
        {"dockerfile tag, base line in any case", "```dockerfile\nfrom alpine\n```", {"from alpine\n"}},
        {"docker and containerfile tags", "```docker\n  FROM\talpine\n```\n```Containerfile\nFROM a AS b\n```",
         {"  FROM\talpine\n", "FROM a AS b\n"}},
        {"tagged block without a base line", "```dockerfile\nRUN ls\n```", {}},
        {"FROM needs an image", "```dockerfile\nFROM \n```", {}},
        {"untagged needs a base and an instruction line", "```\nFROM alpine\nRUN apk add curl\n```\n```\nFROM alpine\n```",
         {"FROM alpine\nRUN apk add curl\n"}},
        {"text counts as untagged", "```text\nFROM alpine\nCMD [\"sh\"]\n```", {"FROM alpine\nCMD [\"sh\"]\n"}},
        {"untagged instruction must be upper case", "```\nFROM alpine\nrun ls\n```", {}},
        {"yaml block with FROM never counts", "```yaml\nFROM alpine\nRUN ls\n```", {}},
        {"bash block named Dockerfile never counts", "`Dockerfile`:\n```bash\nFROM alpine\nRUN ls\n```", {}},
        {"a .dockerignore path is never a Dockerfile", "```dockerfile\n# .dockerignore\nFROM a\n```", {}},
        {"a .dockerignore lead-in is never a Dockerfile", "`.dockerignore`:\n```\nFROM a\nRUN b\n```", {}},
        {"no fences", "FROM alpine\nRUN ls\n", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CodeAnswer(c.text).dockerfiles(), c.dockerfiles) << c.name;
        // The static form takes the raw text and must give the same result as a constructed
        // answer.
        EXPECT_EQ(CodeAnswer::dockerfiles(c.text), c.dockerfiles) << c.name;
    }
}

}  // namespace
}  // namespace ovrane::verify
