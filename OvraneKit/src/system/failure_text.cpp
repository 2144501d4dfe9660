/*
 * Turns error numbers and transfer breakages into Korean messages that say what went wrong and
 * what to try next, while logDetail sends the technical detail to standard error as one line.
 */
#include "ovrane/kit/system/failure_text.h"

#include "ovrane/kit/system/error_line.h"

#include <cerrno>

namespace ovrane::sys::FailureText {

bool isFullDisk(int errnum) { return errnum == ENOSPC || errnum == EDQUOT; }

std::string system(int errnum) {
    // Tested before the switch so that a used-up quota gets the same text as a full volume.
    if (isFullDisk(errnum)) return "저장 공간이 가득 찼어요. 공간을 비운 뒤 다시 시도해 주세요.";
    switch (errnum) {
    case EACCES:
    case EPERM:
        return "폴더에 쓸 권한이 없어요. 폴더의 권한을 확인한 뒤 다시 시도해 주세요.";
    case EROFS:
        return "읽기 전용인 곳이라 쓸 수 없어요. 쓸 수 있는 폴더를 골라 주세요.";
    case ENOENT:
    case ENOTDIR:
    case EISDIR:
    case EEXIST:
    case ENOTEMPTY:
        return "폴더가 없거나 같은 이름의 파일이 자리를 차지하고 있어요. 폴더를 확인한 뒤 다시 시도해 주세요.";
    case ENAMETOOLONG:
    case ELOOP:
        return "폴더 경로가 너무 길거나 링크가 꼬여 있어요. 다른 폴더를 골라 주세요.";
    case EMFILE:
    case ENFILE:
    case ENOMEM:
        return "컴퓨터의 자원이 모자라요. 다른 프로그램을 닫은 뒤 다시 시도해 주세요.";
    default:
        return "디스크에서 읽거나 쓰지 못했어요. 디스크를 확인한 뒤 다시 시도해 주세요.";
    }
}

std::string system(const std::error_code& code) {
    // Values of these two categories can be read as errno numbers. A value of another category
    // could match an unrelated errno by chance, so it is replaced by EIO, which ends in the
    // general disk message.
    if (code.category() == std::generic_category() || code.category() == std::system_category())
        return system(code.value());
    return system(EIO);
}

std::string transfer(http::Breakage breakage) {
    switch (breakage) {
    case http::Breakage::resolve:
    case http::Breakage::connect:
        return "다운로드 서버에 연결하지 못했어요. 인터넷 연결을 확인한 뒤 다시 시도해 주세요.";
    case http::Breakage::tls:
        return "다운로드 서버와 안전하게 연결하지 못했어요. 컴퓨터의 날짜와 시간을 확인한 뒤 다시 시도해 주세요.";
    case http::Breakage::timeout:
        return "다운로드 서버가 한동안 응답하지 않았어요. 인터넷 연결을 확인한 뒤 다시 시도해 주세요.";
    // Named instead of covered by a default, so that compiler warnings can point out a new
    // Breakage value without a text.
    case http::Breakage::none:
    case http::Breakage::cut:
    case http::Breakage::other:
        break;
    }
    return "내려받다가 연결이 끊겼어요. 인터넷 연결을 확인한 뒤 다시 시도해 주세요.";
}

void logDetail(std::string_view what, std::string_view detail) {
    std::string line(what);
    line += ": ";
    line += detail;
    errorLine(line);
}

}  // namespace ovrane::sys::FailureText
