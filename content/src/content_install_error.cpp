/*
 * Builds the errors of an install, each through a factory that fixes the kind and the Korean
 * sentence together and then fills in the fields belonging to that case. The sentence is composed
 * once, at construction, and goes to the base class. Raw details are stored apart, for the log.
 */
#include "ovrane/content/content_install_error.h"

#include <cerrno>
#include <charconv>

#include "ovrane/kit/system/failure_text.h"

namespace ovrane::content {

namespace {

// One decimal, a point as separator, whatever the locale.
std::string oneDecimal(double v) {
    // A number too long for the buffer, such as 1e300 written out in full, gives "?" instead of a
    // cut figure. 7.04 gives "7.0".
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 1);
    return ec == std::errc{} ? std::string(buffer, end) : std::string("?");
}

// What a failed run leaves for the next one.
const std::string kept = "받은 데까지는 남아 있어요.";

// Shared by size and checksum: the user has to do the same in both cases, and the kind tells them
// apart.
std::string mismatch(const std::string& file) {
    return "받은 파일이 원본과 달라서 쓰지 않았어요(" + file + "). 다시 시도해 주세요.";
}

}  // namespace

ContentInstallError ContentInstallError::notEnoughSpace(double needGB, double freeGB) {
    ContentInstallError e(Kind::notEnoughSpace, "여유 공간이 부족해요. " + oneDecimal(needGB) + " GB가 필요한데 " +
                                                    oneDecimal(freeGB) + " GB 남았어요.");
    e.needGB_ = needGB;
    e.freeGB_ = freeGB;
    return e;
}

ContentInstallError ContentInstallError::http(int status) {
    ContentInstallError e(Kind::http,
                          "내려받지 못했어요(서버 응답 " + std::to_string(status) + "). 잠시 뒤 다시 시도해 주세요.");
    e.status_ = status;
    return e;
}

ContentInstallError ContentInstallError::network(std::string detail) {
    // The detail is copied into the sentence first and moved into the field afterwards; the other
    // way round the parentheses would be empty. The factories that take a file name keep the same
    // order.
    ContentInstallError e(Kind::network, "내려받다가 끊겼어요. 다시 누르면 받은 데부터 이어서 받아요. (" + detail + ")");
    e.text_ = std::move(detail);
    return e;
}

// Has the same kind as network, but the detail stays out of the sentence, which is chosen from the
// breakage alone.
ContentInstallError ContentInstallError::transfer(sys::http::Breakage breakage, std::string detail) {
    ContentInstallError e(Kind::network, sys::FailureText::transfer(breakage) + " " + kept);
    e.text_ = std::move(detail);
    return e;
}

ContentInstallError ContentInstallError::system(int errnum, std::string detail) {
    // The kind and the sentence are both derived from the same error number, so a full disk is
    // reported as such in both.
    ContentInstallError e(sys::FailureText::isFullDisk(errnum) ? Kind::diskFull : Kind::system,
                          sys::FailureText::system(errnum) + " " + kept);
    e.text_ = std::move(detail);
    return e;
}

ContentInstallError ContentInstallError::busy() {
    return {Kind::busy, "다른 OVRANE이 같은 폴더에 받고 있어요. 그쪽이 끝난 뒤 다시 눌러 주세요."};
}

ContentInstallError ContentInstallError::range() {
    return {Kind::range, "다운로드 서버가 요청하지 않은 부분을 보냈어요. 잠시 뒤 다시 시도해 주세요. " + kept};
}

// Counts as a network error too, so the kind alone does not tell a slow transfer from a broken
// one. The text stays empty because the download logs the measured details itself.
ContentInstallError ContentInstallError::slow() {
    return {Kind::network, "내려받는 속도가 너무 느려서 멈췄어요. " + kept + " 나중에 다시 누르면 이어서 받아요."};
}

ContentInstallError ContentInstallError::misplaced(std::string file) {
    ContentInstallError e(Kind::misplaced, "받은 파일을 제자리에 두지 못했어요(" + file + "). 다시 눌러 주세요.");
    e.text_ = std::move(file);
    return e;
}

ContentInstallError ContentInstallError::size(std::string file) {
    ContentInstallError e(Kind::size, mismatch(file));
    e.text_ = std::move(file);
    return e;
}

ContentInstallError ContentInstallError::checksum(std::string file) {
    ContentInstallError e(Kind::checksum, mismatch(file));
    e.text_ = std::move(file);
    return e;
}

ContentInstallError ContentInstallError::noFolder() { return {Kind::noFolder, "OVRANE 폴더를 만들지 못했어요."}; }

}  // namespace ovrane::content
