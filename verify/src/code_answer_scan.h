// What the code-answer sources share: the fence scan with positions, kind
// tests, prose command lines and the strict JSON acceptance test.
#pragma once

#include "ovrane/verify/code_answer.h"

#include "ovrane/kit/text/rx.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ovrane::verify::detail {

// One fence match: byte offsets of the opening and just past the closing
// backticks, and the block it holds.
struct ScannedFence {
    size_t start = 0;
    size_t end = 0;
    CodeAnswer::FencedBlock block;
};

std::vector<ScannedFence> scanFences(std::string_view text);

// Lines that make a body of a kind, searched in a whole body (multi-line).
const text::Rx& terraformLine();
const text::Rx& kubernetesLine();
const text::Rx& untaggedShellLine();
const text::Rx& dockerfileBaseLine();
const text::Rx& dockerfileInstructionLine();
const text::Rx& ciCommandLineInBlock();

// Every CI/CD file path in one line, in order (the file-path pattern's
// matches).
std::vector<std::string> filePathsIn(std::string_view line);

// Every fenced block of `text` with the file path the answer names for it.
std::vector<CodeAnswer::Block> blocksWithPaths(std::string_view text);

// The workflows among those blocks, each with its file name.
std::vector<CodeAnswer::Workflow> workflowsFrom(const std::vector<CodeAnswer::Block>& blocks);

template <size_t N>
bool isIn(const std::string_view (&set)[N], std::string_view lang) {
    for (auto member : set)
        if (member == lang) return true;
    return false;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator);

// The lines of `text` (Python's line split) at whose start `line` matches,
// whole and joined with "\n".
std::string matchingLines(std::string_view text, const text::Rx& line);

// The text without the fenced blocks (as scanFences finds them) that `drop`
// picks, fences included.
std::string withoutBlocks(std::string_view text, const std::function<bool(const CodeAnswer::FencedBlock&)>& drop);

// The script with every workflow expression replaced by the placeholder.
std::string withPlaceholders(std::string_view script);

// RFC 8259 JSON text: any value at the top level, white space around it, no
// comments, no trailing commas, no NaN or Infinity.
bool isStrictJSON(std::string_view text);

}  // namespace ovrane::verify::detail
