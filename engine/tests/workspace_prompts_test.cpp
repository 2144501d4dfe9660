// The workspace agent's system text, built on real folders with the real
// workspace tools, and the deflection test.
#include "ovrane/engine/workspace_prompts.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace ovrane::engine {
namespace {

using ovrane::testing::TempDir;
using workspace::DenyRules;
using workspace::ProjectInstructions;
using workspace::Workspace;
using workspace::WorkspaceTools;

// Compares the whole system text, character for character, for workspaces of different shapes, and
// checks which replies count as deflecting. This helper assembles the text from the project
// instructions and the overview, both read from the same workspace, so the files written by a test
// decide the listing and the instruction block. The fixed base text is taken from
// WorkspacePrompts, so rewording it does not break these tests.
std::string systemOf(const Workspace& ws) {
    return WorkspacePrompts::system(ws, ProjectInstructions::load(ws),
                                    WorkspacePrompts::overview(ws, WorkspaceTools(ws)));
}

TEST(WorkspacePrompts, SystemTextForEachWorkspaceShape) {
    TempDir tmp;
    tmp.write("app/main.tf", "resource \"x\" \"y\" {}\n");
    // Makes modules a real folder; the listing shows it as "modules/" without going into it.
    tmp.write("app/modules/.keep", "");
    tmp.write("notes.md", "메모\n");
    tmp.write("docs/OVRANE.md", "항상 한국어로 답해.\n");
    const std::string app = (tmp.path() / "app").string();
    const std::string notes = (tmp.path() / "notes.md").string();
    const std::string docs = (tmp.path() / "docs").string();
    const std::string base(WorkspacePrompts::base);
    const std::string top = "\n\n[맨 위 목록] (미리 본 것이야. 더 안쪽은 도구로 찾아)\n";

    struct Row {
        const char* name;
        // The roots given to the workspace. A single folder is listed as "./", but with two roots
        // paths start with the root's name, so the same folder is listed as "app/".
        std::vector<std::string> items;
        std::string expected;
    } rows[] = {
        {"one folder: no naming hint, the listing of \".\"",
         {app},
         base + "\n\n[추가된 폴더 · 파일]\n- app/ (폴더)" + top + "./\nmain.tf\nmodules/"},
        {"a folder and a file: the hint, the folder's listing only",
         {app, notes},
         base + "\n\n[추가된 폴더 · 파일]\n- app/ (폴더)\n- notes.md (파일)\n여러 개라서 경로는 이름부터 써: 예) app/README.md" +
             top + "app/\nmain.tf\nmodules/"},
        {"only a file: no listing", {notes}, base + "\n\n[추가된 폴더 · 파일]\n- notes.md (파일)"},
        {"no roots", {}, base + "\n\n[추가된 폴더 · 파일]\n(없음)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(systemOf(Workspace(row.items, DenyRules::defaults())), row.expected);
    }

    // Project instructions come last, as their own block.
    Workspace withInstructions({docs}, DenyRules::defaults());
    const auto found = ProjectInstructions::load(withInstructions);
    ASSERT_EQ(found.size(), 1u);
    // OVRANE.md appears twice: as a name in the listing and through its contents in the block.
    EXPECT_EQ(systemOf(withInstructions), base + "\n\n[추가된 폴더 · 파일]\n- docs/ (폴더)" + top + "./\nOVRANE.md\n\n" +
                                              ProjectInstructions::block(found));
}

// A tool name alone is enough, but case matters: "grep" deflects and "GREP" does not. Offering or
// asking to show something also deflects, while a plain statement about main.tf and an empty reply
// do not.
TEST(WorkspacePrompts, Deflects) {
    struct Row {
        std::string reply;
        bool deflects;
    } rows[] = {
        {"grep 으로 찾아보면 돼요", true},    {"GREP 으로 찾아보면 돼요", false},
        {"파일을 확인해 볼게요.", true},       {"main.tf 를 보여 주시겠어요?", true},
        {"main.tf 에 정의돼 있어요.", false}, {"", false},
        {"read_file", true},                  {"보여 드릴까요", true},
    };
    for (const Row& row : rows) EXPECT_EQ(WorkspacePrompts::deflects(row.reply), row.deflects) << row.reply;
}

}  // namespace
}  // namespace ovrane::engine
