// The main window's rules that need no view: the texts the conversation pane,
// composer, status line, workspace views and tool views show for a given
// state, and the composer's key and height rules. Pure functions over plain
// values, so every view text can be checked without drawing.
#pragma once

#include "core/turn.h"
#include "core/workspace_labels.h"

#include "ovrane/checks/tool_catalog.h"
#include "ovrane/kit/answer/answer_stage.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovrane::app::window {

// --- conversation pane --------------------------------------------------------

inline constexpr std::array<std::string_view, 3> exampleQuestions{
    "S3 로그 버킷을 90일 뒤 지우고 싶어요",
    "HPA가 unknown으로 떠요",
    "GitHub Actions에 OIDC 역할을 붙이고 싶어요",
};
inline constexpr std::string_view emptyTitle = "인프라 질문을 기다리고 있어요";
inline constexpr std::string_view emptyDescription =
    "Terraform · Kubernetes · AWS CLI · CI/CD 질문에 기기 안에서 답하고, 만든 코드는 검사 도구로 확인해요.";
inline constexpr std::string_view exampleTooltip = "입력창에 채워요. 보내지는 않아요.";
inline constexpr std::string_view previewNotice =
    "미리보기 모드예요. 모델 폴더를 찾지 못해서 정해 둔 답만 보여 드려요. 설정 > 모델에서 폴더를 골라 주세요.";
inline constexpr std::string_view keyHint = "Return으로 보내기 · Shift+Return으로 줄 바꾸기";

// The sidebar's conversation row: the first question, else "새 대화".
std::string conversationTitle(const std::vector<Turn>& turns);

// --- status line ----------------------------------------------------------------

// The orb state shown for a stage: load waits, search searches, write
// answers, verify verifies.
std::string_view orbState(AnswerStage stage);

// --- composer -------------------------------------------------------------------

// What Return does in the composer's text: with Shift a line break, without
// it the question is sent (whatever other modifiers are held).
enum class ReturnKey { submit, lineBreak };
ReturnKey returnKey(bool shiftHeld);

// The composer's text grows from one line (24) to a frame of at most 200;
// taller text scrolls inside it.
inline constexpr double composerMinHeight = 24;
inline constexpr double composerMaxHeight = 200;
// The stored height after a measurement of the text's used height: rounded up
// to a whole point and written only when it moved by more than half a point,
// never below one line. Uncapped: the frame caps it.
double measuredHeight(double stored, double used);
double frameHeight(double stored);

// The placeholder for the workspace names of the question.
std::string placeholder(const std::vector<WorkspaceName>& names);
// Send is possible when the draft holds more than white space and line ends.
bool canSend(std::string_view draft);

// --- workspace views ------------------------------------------------------------

inline constexpr std::string_view workspaceHeader = "작업 폴더";
inline constexpr std::string_view addLabel = "폴더 · 파일 추가";
inline constexpr std::string_view addTooltip = "폴더나 파일을 추가하면 그 안의 소스를 읽고 답해요";
inline constexpr std::string_view chipsLabel = "추가한 폴더 · 파일";
inline constexpr std::string_view dialogAccept = "추가";
inline constexpr std::string_view dialogMessage = "OVRANE가 읽을 폴더나 파일을 고르세요. 이 컴퓨터 밖으로는 나가지 않아요.";
inline constexpr std::string_view unsupportedNote = "모델이 있어야 파일을 읽을 수 있어요. 설정에서 모델 폴더를 골라 주세요.";
inline constexpr std::string_view readingOffNote =
    "작업 폴더는 표준 모델(26B)에서만 읽어요. 가벼운 모델(E4B)은 파일을 제대로 살펴보지 못해서, 지금은 폴더 없이 평소처럼 답해요.";

// The remove control's accessible name: the label, then " 빼기".
std::string removeLabel(std::string_view label);

// --- verification tool views ----------------------------------------------------

inline constexpr std::string_view toolListHeader = "이 기기에서 쓸 수 있는 검증 도구";
inline constexpr std::string_view licencesTitle = "설치하는 도구의 출처와 라이선스";
inline constexpr std::string_view licencesNote =
    "회사 업데이트 서버는 위 프로그램의 공식 배포 파일을 그대로 옮겨 둔 거예요. 소스는 각 링크의 같은 버전에서 받을 수 있어요.";

// The percentage shown for a download fraction: truncated, 0 to 100.
int percent(double fraction);
// The install button's label and tooltip for a catalog tool.
std::string installLabel(std::int64_t bytes);
std::string installTooltip(const checks::ToolCatalog::Tool& tool);

// The licences of the catalog's tools in catalog order, each record once.
std::vector<checks::ToolCatalog::License> toolLicences(const std::optional<checks::ToolCatalog>& catalog);

// --- window layout ------------------------------------------------------------

// The main window's columns: the sidebar, the conversation and, while shown,
// the inspector, with a one-point handle between two columns.
inline constexpr double sidebarMin = 220;
inline constexpr double sidebarIdeal = 272;
inline constexpr double sidebarMax = 320;
inline constexpr double inspectorMin = 280;
inline constexpr double inspectorIdeal = 320;
inline constexpr double inspectorMax = 400;
// The narrowest conversation in which the composer (add button, text, send
// button, margins) stays usable.
inline constexpr double conversationMin = 400;
inline constexpr double splitHandle = 1;
inline constexpr double windowMinWidth = 720;
inline constexpr double windowMinHeight = 520;

// The window's minimum width: every shown column at its minimum, and never
// below 720. The inspector's part of it is capped to the screen's width
// (`screenWidth`; 0 when unknown), so showing it never makes the window wider
// than the screen: there the sidebar steps aside instead.
double minimumWindowWidth(bool inspectorShown, double screenWidth = 0);

struct SideColumns {
    bool sidebarShown;
    double sidebar;
    bool inspectorShown;
    double inspector;
};
// The side columns in a window `width` wide, from the widths they had (ideal,
// or dragged), so that the conversation keeps its minimum: each within its
// limits and narrowed, the inspector first, then the sidebar. Where the three
// do not fit at their minimums (a screen narrower than that, or a window
// manager that ignores the minimum), the sidebar steps aside for the
// inspector the user asked for; where even the inspector does not fit beside
// the conversation, it gives way too. A side column that steps aside keeps
// its width for when it comes back.
SideColumns fitColumns(double width, bool inspectorShown, double sidebar, double inspector);

// --- menu commands --------------------------------------------------------------

// Shortcuts in Qt's portable form (Ctrl where the desktop shows Ctrl).
inline constexpr std::string_view newConversationShortcut = "Ctrl+N";
inline constexpr std::string_view recordShortcut = "Ctrl+I";
inline constexpr std::string_view stopShortcut = "Ctrl+.";

}  // namespace ovrane::app::window
