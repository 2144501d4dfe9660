// The code of one model answer: its fenced blocks, and views of them by kind
// (Terraform, YAML, shell, JSON, AWS CLI invocations) and by CI/CD file
// (workflows, Compose files, Dockerfiles, run scripts and their commands).
//
// Threads: a CodeAnswer is immutable once made and its views are computed afresh
// on each call, so one answer may serve any number of threads. Nothing here
// blocks or throws: a document it cannot read gives an empty map, a command it
// cannot read is skipped.
#pragma once

#include "ovrane/verify/shell.h"
#include "ovrane/verify/yaml_value.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovrane::verify {

class CodeAnswer {
public:
    // One fenced block: its tag lower-cased ("" when the fence has none) and the
    // text between the end of the opening fence line and the closing fence.
    struct FencedBlock {
        std::string lang;
        std::string body;
    };

    // A fenced block with the file path the answer names for it ("" for none).
    struct Block {
        std::string lang;
        std::string body;
        std::string path;
    };

    // A GitHub Actions workflow: the block's path and body, its document (an
    // empty map when the body is not a readable mapping) and the file name,
    // unique within the answer, under which it is to be written.
    struct Workflow {
        std::string path;
        std::string text;
        YAMLValue doc;
        std::string file;
    };

    // A Compose file: the block's path and body and its document (an empty map
    // when the body is not a readable mapping).
    struct ComposeFile {
        std::string path;
        std::string text;
        YAMLValue doc;
        // The files it refers to: env files, then secret and config files.
        std::vector<std::string> needs() const { return envFileNeeds(doc); }
    };

    using Argv = std::vector<std::string>;

    // Tags by kind; a block is of a kind when its lower-cased tag is a member.
    static constexpr std::string_view hclLanguages[] = {"hcl", "terraform", "tf", "hcl2"};
    static constexpr std::string_view shellLanguages[] = {"bash", "sh", "shell", "zsh", "console", "shell-session"};
    static constexpr std::string_view jsonLanguages[] = {"json", "jsonc"};
    static constexpr std::string_view yamlLanguages[] = {"yaml", "yml"};
    static constexpr std::string_view dockerLanguages[] = {"dockerfile", "docker", "containerfile"};
    static constexpr std::string_view untaggedLanguages[] = {"", "text"};

    explicit CodeAnswer(std::string text);

    // The answer exactly as given, and its blocks in order.
    const std::string& text() const { return text_; }
    const std::vector<FencedBlock>& blocks() const { return blocks_; }

    // Views, recomputed on every call; callers that need one repeatedly keep it.
    std::vector<std::string> hclBlocks() const { return hclBlocks(blocks_); }
    std::string hcl() const;
    std::vector<std::string> yamlBlocks() const { return yamlBlocks(blocks_); }
    std::string yamlText() const;
    std::vector<std::string> shBlocks() const;
    // The shell bodies joined; failing those, the command lines of the prose.
    std::string sh() const;
    std::optional<std::string> firstJSON() const { return firstJSON(blocks_); }
    // The body of the first JSON block that the answer saves under the file
    // name of `path` (its last component): the last *.json name in the prose
    // just before the block. None when no such block holds valid JSON.
    std::optional<std::string> jsonFile(std::string_view path) const;
    // The argument vectors of sh(), and the AWS CLI invocations among them.
    std::vector<Argv> commands() const;
    std::vector<Shell::AwsCommand> aws() const;

    // The blocks again, each with its path.
    std::vector<Block> cicdBlocks() const;
    std::vector<Workflow> workflows() const;
    std::vector<ComposeFile> composeFiles() const;
    std::vector<std::string> dockerfiles() const;
    // The commands of the shell blocks (or of the prose), then those of every
    // workflow run script.
    std::vector<Argv> cicdCommands() const;

    // The same rules for callers that hold only a text or a block list.
    static std::vector<FencedBlock> fencedBlocks(std::string_view text);
    static std::vector<std::string> hclBlocks(const std::vector<FencedBlock>& blocks);
    static std::vector<std::string> yamlBlocks(const std::vector<FencedBlock>& blocks);
    static std::optional<std::string> firstJSON(const std::vector<FencedBlock>& blocks);
    static std::vector<Workflow> workflows(std::string_view text);
    static std::vector<ComposeFile> composeFiles(std::string_view text);
    static std::vector<std::string> dockerfiles(std::string_view text);
    static std::vector<std::string> envFileNeeds(const YAMLValue& doc);
    // The scripts of a workflow's run steps, each preceded by the assignments
    // of its environment, with the workflow's expressions replaced.
    static std::vector<std::string> runScripts(const YAMLValue& doc);
    static std::vector<std::string> collectRunScripts(const YAMLValue& doc) { return runScripts(doc); }

private:
    std::string text_;
    std::vector<FencedBlock> blocks_;
};

}  // namespace ovrane::verify
