// The sentences users read for failed file and transfer work: Korean, with what
// to do, for every system error number and every way a transfer breaks; a full
// volume and a used-up quota read as a full disk.
#include "ovrane/kit/system/failure_text.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace ovrane {
namespace {

// No English word of the system's may reach the sentence.
void expectKorean(const std::string& sentence) {
    EXPECT_FALSE(sentence.empty());
    EXPECT_EQ(sentence.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"), std::string::npos)
        << sentence;
    EXPECT_TRUE(sentence.ends_with("주세요.")) << sentence;
}

TEST(FailureText, EveryErrorNumberAndBreakageReadsAsKoreanAdvice) {
    for (int errnum = 0; errnum < 140; ++errnum) {
        SCOPED_TRACE(errnum);
        expectKorean(sys::FailureText::system(errnum));
        expectKorean(sys::FailureText::system(std::error_code(errnum, std::generic_category())));
    }
    expectKorean(sys::FailureText::system(std::make_error_code(std::io_errc::stream)));
    using B = sys::http::Breakage;
    for (B b : {B::none, B::resolve, B::connect, B::tls, B::cut, B::timeout, B::other}) expectKorean(sys::FailureText::transfer(b));

    for (int full : {ENOSPC, EDQUOT}) {
        EXPECT_TRUE(sys::FailureText::isFullDisk(full));
        EXPECT_EQ(sys::FailureText::system(full), "저장 공간이 가득 찼어요. 공간을 비운 뒤 다시 시도해 주세요.");
    }
    EXPECT_FALSE(sys::FailureText::isFullDisk(EIO));
    // A full disk is never told as a broken connection, nor the other way round.
    EXPECT_NE(sys::FailureText::system(ENOSPC), sys::FailureText::transfer(B::cut));
    EXPECT_NE(sys::FailureText::transfer(B::connect), sys::FailureText::transfer(B::cut));
}

}  // namespace
}  // namespace ovrane
