// The program's log: everything written to standard error (load failures,
// checker failures, the runtime's own words, Qt's warnings) also goes to
// ovrane.log in the XDG state folder, so that a user can send it with a
// report. The file is kept small: past maxBytes it becomes ovrane.log.1 (the
// one before is dropped) and a new one starts.
//
// Threads: start() once on the main thread, before other threads write;
// a thread of its own copies the lines; finish() on the way out.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace ovrane::app::LogFile {

inline constexpr std::uintmax_t maxBytes = std::uintmax_t(1) << 20;

// <state folder>/ovrane.log.
std::string path();

// Standard error is copied to the log from now on (and still reaches the
// terminal or whatever it was). False, with standard error left as it was,
// when the folder or the file cannot be made.
bool start();

// Stops copying after what was written so far is in the file, waiting at
// most `limit` (a child that shares standard error may keep it open).
void finish(std::chrono::milliseconds limit);

}  // namespace ovrane::app::LogFile
