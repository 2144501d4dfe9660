/*
 * Pins two rewrites of answer text: fixFences retags fenced blocks by what their bodies hold, and
 * fixIdentifiers replaces misspelt dotted names with known ones. Tables of input and expected
 * output cover the rules and their limits. A seeded random test compares the fence rules with
 * plain regular expressions, which serve as the reference. The tests share no state of their own
 * and can run in any order.
 */
#include "ovrane/kit/answer/answer_fixes.h"

#include "ovrane/kit/text/py_text.h"

#include <gtest/gtest.h>

#include <random>

namespace ovrane {
namespace {

TEST(AnswerFixes, FixFences) {
    struct Case {
        const char* name;
        std::string text;
        std::string fixed;
    };
    // The body's content picks the tag; a body no rule matches keeps its own tag in lower case.
    // The opening line may hold a tag and blanks before its LF, so a title or a CR stops it from
    // opening a block. Where two rules could apply their order shows: "terraform {" stays hcl
    // although "terraform init" is a command.
    const Case cases[] = {
        {"no block", "plain text", "plain text"},
        {"manifest tagged YAML", "```YAML\napiVersion: v1\nkind: Pod\n```", "```yaml\napiVersion: v1\nkind: Pod\n```"},
        {"manifest tagged json", "```json\napiVersion: v1\n```", "```yaml\napiVersion: v1\n```"},
        {"manifest without tag", "```\n  kind: Service\n```", "```yaml\n  kind: Service\n```"},
        {"resource without tag", "```\nresource \"aws_s3_bucket\" \"b\" {\n}\n```",
         "```hcl\nresource \"aws_s3_bucket\" \"b\" {\n}\n```"},
        {"resource tagged terraform", "```terraform\nresource \"a\" \"b\" {\n}\n```",
         "```terraform\nresource \"a\" \"b\" {\n}\n```"},
        {"yaml-tagged body with an hcl block goes on to the hcl rule",
         "```yaml\nkind: x\nresource \"a\" \"b\" {\n```", "```hcl\nkind: x\nresource \"a\" \"b\" {\n```"},
        {"comments then FROM", "```\n# one\n# two\nFROM alpine\nRUN x\n```", "```dockerfile\n# one\n# two\nFROM alpine\nRUN x\n```"},
        {"ARG without FROM", "```text\nARG V\nRUN x\n```", "```text\nARG V\nRUN x\n```"},
        {"command under another tag", "```python\naws s3 ls\n```", "```bash\naws s3 ls\n```"},
        {"command tagged sh", "```sh\naws s3 ls\n```", "```sh\naws s3 ls\n```"},
        {"indented command", "```\n  kubectl get pods\n```", "```bash\n  kubectl get pods\n```"},
        {"hcl starting with terraform { stays hcl",
         "```hcl\nterraform {\n  required_version = \">= 1.5\"\n}\n```",
         "```hcl\nterraform {\n  required_version = \">= 1.5\"\n}\n```"},
        {"terraform command still becomes bash", "```terraform\nterraform init\n```", "```bash\nterraform init\n```"},
        {"blanks around the tag dropped", "```  Bash \t\necho hi\n```", "```bash\necho hi\n```"},
        {"full lower-case mapping", "```\u0130X\nx\n```", "```i\u0307x\nx\n```"},
        {"text around blocks copied", "Intro\n```Sh\nls\n``` trailing words\nEnd", "Intro\n```sh\nls\n``` trailing words\nEnd"},
        {"tag with a title opens nothing; its closing backticks open the next block",
         "```yaml title\nx: 1\n```\naws s3 ls\n```", "```yaml title\nx: 1\n```bash\naws s3 ls\n```"},
        {"CR LF lines unchanged", "```YAML\r\napiVersion: v1\r\n```\r\n", "```YAML\r\napiVersion: v1\r\n```\r\n"},
        {"body ends at the first backticks anywhere", "```\ndocker ps ```rest", "```bash\ndocker ps ```rest"},
        {"manifest line after the first line", "```\n# a pod\nkind: Pod\n```", "```yaml\n# a pod\nkind: Pod\n```"},
        {"Dockerfile head must open the body", "```\nRUN x\nFROM alpine\n```", "```\nRUN x\nFROM alpine\n```"},
        {"command must open the body", "```python\nprint(1)\naws s3 ls\n```", "```python\nprint(1)\naws s3 ls\n```"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AnswerFixes::fixFences(c.text), c.fixed);
    }
}

// Keyword lines after blanks and line ends of every kind: the content tests
// find what the rules written with `^\s*` find, and many blank lines do not
// make them slow.
TEST(AnswerFixes, KeywordLinesAfterBlankLines) {
    // Since \s also matches line ends, ^\s* may start on a blank line and reach a keyword several
    // lines below.
    const text::Rx manifest("^\\s*(apiVersion|kind):", text::RxOptions::anchorsMatchLines);
    const text::Rx hcl("^\\s*(resource|module|data|variable|terraform|provider)\\s+(\"|\\{)", text::RxOptions::anchorsMatchLines);
    const text::Rx fromLine("^\\s*FROM\\s", text::RxOptions::anchorsMatchLines);
    // Used with match, so the head has to open the body, while fromLine may hit further down. "ARG
    // V" alone passes the head but has no FROM line, so such a body is no Dockerfile.
    const text::Rx dockerfileHead("\\s*(#.*\\n\\s*)*(FROM|ARG)\\s+\\S", 0);
    const char* pieces[] = {"\n", "\r", "\r\n", " ", "\t", "\u3000", "\v", "\f", "\u0085", "\u2028", "\u2029",
                            "kind:", "FROM x", "resource {", "x", "#"};
    // A fixed seed and plain % instead of a library distribution give the same bodies on each
    // platform, so a failing round can be repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; ++round) {
        std::string body;
        // Joins 0 to 11 pieces. None holds a backtick, so the body runs up to the closing fence,
        // and none holds a shell command, so the expected tag needs no bash branch.
        for (size_t k = rng() % 12; k > 0; --k) body += pieces[rng() % std::size(pieces)];
        // The order matters: a body with both "kind:" and "resource {" expects yaml, because the
        // manifest rule comes first for a block tagged text.
        std::string tag = manifest.search(body)                                   ? "yaml"
                          : hcl.search(body)                                      ? "hcl"
                          : dockerfileHead.match(body) && fromLine.search(body) ? "dockerfile"
                                                                                  : "text";
        EXPECT_EQ(AnswerFixes::fixFences("```text\n" + body + "```"), "```" + tag + "\n" + body + "```")
            << text::pyRepr({body});
    }
    // With no keyword to find, a ^\s* search would restart at each of the 200000 line starts and
    // rescan the rest, about 20 billion steps. No time is asserted, so a slow search shows as a
    // long test.
    const std::string blank(200000, '\n');
    EXPECT_EQ(AnswerFixes::fixFences("```\n" + blank + "kind: x\n```"), "```yaml\n" + blank + "kind: x\n```");
    EXPECT_EQ(AnswerFixes::fixFences("```\n" + blank + "```"), "```\n" + blank + "```");
}

TEST(AnswerFixes, Dotted) {
    // A match has to be a whole name: Aws.x does not yield ws.x, nor a.b_c the shorter a.b. The
    // full stop ending a sentence is left out, while a trailing hyphen stays.
    EXPECT_EQ(AnswerFixes::dotted().findAll("see aws.s3.bucket. Also Aws.x, my_app.config, k8s-x.io-y, a.b_c, x.y-"),
              (std::vector<std::string>{"aws.s3.bucket", "k8s-x.io-y", "x.y-"}));
}

TEST(AnswerFixes, FixIdentifiers) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // Keyed by the last piece of a name. The two entries under "name" differ in one letter, so
    // kubernetez is equally far from both and neither wins.
    const AnswerFixes::KnownNames names{
        {"name", {"app.kubernetes.io.name", "app.kubernetey.io.name"}},
        {"instance", {"aws.ec2.instance"}},
    };
    struct Case {
        const char* name;
        std::string answer;
        std::string context;
        AnswerFixes::KnownNames names;
        std::string fixed;
        // Misspelt word first, replacement second; a word replaced at several places is listed
        // once.
        Pairs replaced;
    };
    // The scores fit twice the matched characters over both lengths. For abcd.fghij that is 2*9/20
    // = 0.9, just enough. For aws.ec2.instnce, instance scores 30/31 = 0.968 and instances 30/32 =
    // 0.938, a lead of 0.03 that wins, while instnc at 28/29 = 0.966 is too close. The nameabcde
    // case would reach 54/59 = 0.915, so it is the length limit of four that rejects it.
    const Case cases[] = {
        {"nothing known", "use aws.s3.buckt", "", {}, "use aws.s3.buckt", {}},
        {"every occurrence, recorded once; sentence end and longer names too",
         "aws.s3.buckt, then aws.s3.buckt.arn and aws.s3.buckt.", "the aws.s3.bucket resource", {},
         "aws.s3.bucket, then aws.s3.bucket.arn and aws.s3.bucket.", {{"aws.s3.buckt", "aws.s3.bucket"}}},
        {"known words stay", "aws.s3.bucket", "aws.s3.bucket aws.s3.buckets", {}, "aws.s3.bucket", {}},
        {"known through the names of its last piece", "app.kubernetes.io.name", "", names, "app.kubernetes.io.name", {}},
        {"two candidates within 0.02", "app.kubernetez.io.name", "", names, "app.kubernetez.io.name", {}},
        {"best more than 0.02 ahead", "aws.ec2.instnce", "aws.ec2.instances", {{"instnce", {"aws.ec2.instance"}}},
         "aws.ec2.instance", {{"aws.ec2.instnce", "aws.ec2.instance"}}},
        {"close runner-up", "aws.ec2.instnce", "aws.ec2.instance aws.ec2.instnc", {}, "aws.ec2.instnce", {}},
        {"below 0.9", "helm.sh.chrt", "helm.sh.chart.v2", {}, "helm.sh.chrt", {}},
        {"no candidate of similar length", "x.name", "", names, "x.name", {}},
        {"capital or underscore is no identifier", "Aws.s3.buckt my_aws.s3.buckt", "aws.s3.bucket", {},
         "Aws.s3.buckt my_aws.s3.buckt", {}},
        {"a score of exactly 0.9 is enough", "abcd.fghij", "abcd.fghik", {}, "abcd.fghik",
         {{"abcd.fghij", "abcd.fghik"}}},
        {"four scalars longer is similar enough", "kubernetes.io.metadata.name",
         "kubernetes.io.metadata.nameabcd", {}, "kubernetes.io.metadata.nameabcd",
         {{"kubernetes.io.metadata.name", "kubernetes.io.metadata.nameabcd"}}},
        {"five scalars longer is not", "kubernetes.io.metadata.name", "kubernetes.io.metadata.nameabcde", {},
         "kubernetes.io.metadata.name", {}},
        {"an occurrence inside a longer dotted name stays", "aws.s3.buckt and x.aws.s3.buckt", "aws.s3.bucket", {},
         "aws.s3.bucket and x.aws.s3.buckt", {{"aws.s3.buckt", "aws.s3.bucket"}}},
        {"pairs in ascending word order", "kube.pod.spek and aws.s3.buckt", "aws.s3.bucket kube.pod.spec", {},
         "kube.pod.spec and aws.s3.bucket", {{"aws.s3.buckt", "aws.s3.bucket"}, {"kube.pod.spek", "kube.pod.spec"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = AnswerFixes::fixIdentifiers(c.answer, c.context, c.names);
        EXPECT_EQ(result.text, c.fixed);
        EXPECT_EQ(result.replaced, c.replaced);
    }
}

}  // namespace
}  // namespace ovrane
