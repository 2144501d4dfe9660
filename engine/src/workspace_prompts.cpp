/*
 * Holds the fixed Korean texts given to the folder-reading model or shown to the user, and builds
 * its system prompt. system() joins the base rules, the list of roots, the listing made by
 * overview() and the project's own instructions, leaving out the last two when empty. deflects()
 * recognizes replies that talk about looking instead of looking.
 */
#include "ovrane/engine/workspace_prompts.h"

namespace ovrane::engine::WorkspacePrompts {

// The second line refers to the section by its heading, so that heading must stay the same as the
// one system() writes.
const std::string_view base =
    "너는 OVRANE야. 사용자가 이 기기에서 추가한 폴더와 파일의 소스를 읽고 설명하는 비서야.\n"
    "- 볼 수 있는 건 아래 [추가된 폴더 · 파일]뿐이야. 도구 list_dir, glob, grep, read_file로 살펴봐.\n"
    "- 답하기 전에 필요한 파일을 도구로 찾아서 읽어. 읽지 않은 내용은 추측하지 말고, 모르면 모른다고 해.\n"
    "- 넓게 찾을 땐 glob이나 grep으로 먼저 좁히고, 필요한 부분만 read_file로 읽어.\n"
    "- 답에는 근거가 된 파일 경로와 줄 번호를 `경로:줄` 형식으로 적어.\n"
    "- 파일을 고치거나 명령을 실행할 수는 없어(읽기 전용). 고칠 점은 바꿀 코드를 보여 주는 것으로 대신해.\n"
    "- (locked)로 표시된 파일은 비밀 정보라 읽을 수 없어. 다시 읽으려고 하지 마.\n"
    "- 도구는 네가 직접 불러. 사용자에게 도구를 쓰라고 하거나 목록을 보여 달라고 하지 마.\n"
    "- 한국어 해요체로, 쉽고 짧게 답해.";

const std::string_view retryNote =
    "[다시 시도] 방금 도구 호출 형식이 깨져서 실행하지 못했어. 도구는 정해진 형식으로 한 번에 하나씩 불러. "
    "(locked) 파일은 도구로 읽지 말고, 잠긴 파일이라 내용을 보여 줄 수 없다고 답해.";

const std::string_view nudge = "도구(list_dir, glob, grep, read_file)를 지금 직접 불러서 파일을 확인한 다음, 처음 질문에 답해 줘.";

const std::string_view toolFailure =
    "파일을 살펴보다가 모델이 도구를 제대로 부르지 못해서 멈췄어요. 질문을 조금 바꾸거나 파일 이름을 넣어서 다시 "
    "물어봐 주세요.";

// Matching is exact, so spacing variants are listed separately. The array size must equal the
// number of phrases: a slot left over would be an empty string, which is found in every reply.
const std::array<std::string_view, 17> deflections = {
    "list_dir",        "glob",           "grep",           "read_file",        "확인해 볼게요",   "살펴볼게요",
    "살펴봐야",        "확인해 볼까요",  "보여주시겠어요", "보여 주시겠어요", "알려주시겠어요", "알려 주시겠어요",
    "읽어 볼게요",     "찾아볼게요",     "찾아 볼게요",    "보여드릴까요",     "보여 드릴까요",
};

std::string system(const workspace::Workspace& workspace,
                   const std::vector<workspace::ProjectInstructions::Found>& instructions, std::string_view overview) {
    const auto& roots = workspace.roots();
    std::string out(base);
    out += "\n\n[추가된 폴더 · 파일]\n";
    if (roots.empty()) out += "(없음)";
    for (size_t i = 0; i < roots.size(); ++i) {
        if (i) out += "\n";
        out += "- " + roots[i].label + (roots[i].isDirectory ? "/ (폴더)" : " (파일)");
    }
    if (roots.size() > 1) out += "\n여러 개라서 경로는 이름부터 써: 예) " + roots.front().label + "/README.md";
    if (!overview.empty()) {
        out += "\n\n[맨 위 목록] (미리 본 것이야. 더 안쪽은 도구로 찾아)\n";
        out += overview;
    }
    if (std::string block = workspace::ProjectInstructions::block(instructions); !block.empty()) out += "\n\n" + block;
    return out;
}

std::string overview(const workspace::Workspace& workspace, const workspace::WorkspaceTools& tools) {
    const auto& roots = workspace.roots();
    std::string out;
    for (const auto& root : roots) {
        if (!root.isDirectory) continue;
        // File roots count here as well: one folder beside one file is listed by its label, in
        // line with the path rule system() adds for several roots.
        workspace::ToolOutcome listing = tools.listDir(roots.size() < 2 ? "." : root.label);
        if (listing.failed || listing.text.empty()) continue;
        if (!out.empty()) out += "\n\n";
        out += listing.text;
    }
    return out;
}

// One phrase anywhere is enough, so a sound answer that mentions grep matches too; the answer loop
// therefore asks only when no tool was called.
bool deflects(std::string_view reply) {
    for (std::string_view phrase : deflections)
        if (reply.find(phrase) != std::string_view::npos) return true;
    return false;
}

}  // namespace ovrane::engine::WorkspacePrompts
