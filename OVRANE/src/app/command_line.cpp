/*
 * Looks for a help or version request and returns the finished text with status 0, leaving the
 * printing to the caller.
 */
#include "app/command_line.h"

#include "app/log_file.h"

namespace ovrane::app::CommandLine {

namespace {

// OVRANE_VERSION must be a string literal, since it is joined to its neighbours at compile time.
std::string versionText() { return "ovrane " OVRANE_VERSION "\n"; }

std::string helpText() {
    return "사용법: ovrane [--help | --version]\n"
           "\n"
           "인프라 코드 질문에 이 컴퓨터 안의 언어 모델로 답하고, 로컬 지식베이스에서 출처를 찾고,\n"
           "답의 코드 블록을 실제 명령줄 도구로 검사해요. 인자 없이 실행하면 창을 열어요.\n"
           "이미 실행 중이면 그 창을 앞으로 가져와요.\n"
           "\n"
           "  -h, --help     이 도움말을 보여 주고 끝내요\n"
           "  -v, --version  버전을 보여 주고 끝내요\n"
           "\n"
           "기록 파일: " +
           LogFile::path() + "\n";
}

}  // namespace

std::optional<Answer> answer(const std::vector<std::string>& arguments) {
    for (const auto& argument : arguments) {
        if (argument == "--") break;
        // The first match wins: "--version --help" gives the version text only.
        if (argument == "--help" || argument == "-h") return Answer{helpText(), 0};
        if (argument == "--version" || argument == "-v") return Answer{versionText(), 0};
    }
    return std::nullopt;
}

}  // namespace ovrane::app::CommandLine
