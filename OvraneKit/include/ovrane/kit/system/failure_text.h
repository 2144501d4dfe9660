// The Korean sentences a user reads when fetching or writing files fails:
// what happened and what to do about it. The system's and the transport's own
// (English) words never go into them; `logDetail` keeps those for whoever
// reads the program's log. The content installer and the tool installer both
// speak through here, so one failure reads the same in both.
//
// Threads: pure functions, callable from any thread; `logDetail` writes one
// line to standard error at a time.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "ovrane/kit/system/http_transfer.h"

namespace ovrane::sys::FailureText {

// The volume is full (ENOSPC) or the user's quota is used up (EDQUOT).
bool isFullDisk(int errnum);
// For a system error number (errno), e.g. from a write, a rename or mkdir.
std::string system(int errnum);
// For a filesystem error: its number in the generic or system category, else
// the sentence of an unknown failure.
std::string system(const std::error_code& code);
// For a transfer that broke.
std::string transfer(http::Breakage breakage);

// One line "ovrane: <what>: <detail>" on standard error (`errorLine`).
void logDetail(std::string_view what, std::string_view detail);

}  // namespace ovrane::sys::FailureText
