/*
 * Turns what tools report and how their runs ended into text: JSON values into strings, files and
 * input lists into keys that can be compared, and broken runs into a Korean sentence for the user.
 * Both runFault overloads end in one switch over the run's ending, which sees a single output
 * text. An empty result there means only that no fault was found, not that the checked code
 * passed.
 */
#include "checker_support.h"

#include "ovrane/kit/system/platform.h"
#include "ovrane/kit/text/rx.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstring>

namespace ovrane::checks {

std::string jsonText(const nlohmann::json* value) {
    if (!value || value->is_null()) return "None";
    if (value->is_string()) return value->get<std::string>();
    if (value->is_boolean()) return value->get<bool>() ? "1" : "0";
    if (value->is_number_integer() || value->is_number_unsigned()) return value->dump();
    if (value->is_number_float()) {
        char buf[64];
        // The shortest form of a double takes at most 24 characters, so the buffer cannot run out;
        // 1.0 comes out as "1", where dump() would write "1.0".
        const auto r = std::to_chars(buf, buf + sizeof buf, value->get<double>());
        return std::string(buf, r.ptr);
    }
    return value->dump();
}

const nlohmann::json* member(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    // The pointer reaches into `object` and must not outlive it; jsonText accepts the null of a
    // missing member.
    return it == object.end() ? nullptr : &*it;
}

std::string join(const std::vector<std::string>& texts, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i) out += separator;
        out += texts[i];
    }
    return out;
}

std::map<std::string, std::string> processEnvironment() { return sys::Platform::processEnvironment(); }

std::string fileIdentity(const std::optional<std::string>& path) {
    struct stat st {};
    // stat follows symbolic links, so a link whose target was replaced changes identity too.
    if (!path || ::stat(path->c_str(), &st) != 0) return "-";
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

std::string inputsKey(const std::vector<std::string>& inputs) {
    std::string key;
    // The length before each text keeps the borders apart: {"ab", "c"} gives "2:ab1:c" but {"a",
    // "bc"} gives "1:a2:bc".
    for (const auto& input : inputs) key.append(std::to_string(input.size())).append(":").append(input);
    return key;
}

namespace {

// The trace a Go program prints when it panics or its runtime gives up; it
// then exits with status 2. Both lines stand at the start of a line.
const text::Rx& goCrashHead() {
    static const text::Rx& rx = *new text::Rx(R"(^(?:panic|fatal error): )", text::RxOptions::anchorsMatchLines);
    return rx;
}
const text::Rx& goroutineLine() {
    static const text::Rx& rx = *new text::Rx(R"(^goroutine \d+ \[)", text::RxOptions::anchorsMatchLines);
    return rx;
}

std::optional<std::string> fault(std::string_view tool, sys::ChildProcess::Ending ending, int status,
                                 const std::string& output, double timeout) {
    const std::string name(tool);
    switch (ending) {
    case sys::ChildProcess::Ending::timedOut: {
        // Whole seconds, cut down: 20.9 shows 20. Anything below 1 or not finite shows 1, which
        // also keeps infinity and NaN out of the integer cast.
        const long long seconds = std::isfinite(timeout) && timeout >= 1 ? static_cast<long long>(timeout) : 1;
        return name + " 검사가 제한 시간(" + std::to_string(seconds) + "초) 안에 끝나지 않았어요";
    }
    case sys::ChildProcess::Ending::signalled: {
        std::string signal = std::to_string(status);
        // Here the status is the signal's number: 9 reads "9, SIGKILL". A number without a known
        // name yields null and stays bare.
        if (const char* abbrev = sigabbrev_np(status)) signal += ", SIG" + std::string(abbrev);
        return toolCrashed(name, "신호 " + signal);
    }
    case sys::ChildProcess::Ending::notStarted:
        // After a failed start the output holds the runner's own reason.
        return name + " 검사 도구를 실행하지 못했어요(" + output + ")";
    case sys::ChildProcess::Ending::exited:
        if (status != 0 && isGoCrash(output)) return toolCrashed(tool, "panic");
        break;
    case sys::ChildProcess::Ending::cancelled:
        // A stopped run gives none as well, so callers tell it apart by its ending or status.
        break;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> runFault(std::string_view tool, const ToolRunner::Result& run, double timeout) {
    return fault(tool, run.ending, run.status, run.output, timeout);
}

std::optional<std::string> runFault(std::string_view tool, const ToolRunner::Streams& run, double timeout) {
    // Go prints its trace to standard error, which the call below does not pass on.
    if (run.ending == sys::ChildProcess::Ending::exited && run.status != 0 && (isGoCrash(run.out) || isGoCrash(run.err)))
        return toolCrashed(tool, "panic");
    return fault(tool, run.ending, run.status, run.out, timeout);
}

// Both lines are required, so an ordinary message that merely starts with "panic: " does not count
// as a crash.
bool isGoCrash(std::string_view output) { return goCrashHead().search(output) && goroutineLine().search(output); }

std::string toolCrashed(std::string_view tool, std::string_view what) {
    return std::string(tool) + " 검사 도구가 비정상 종료됐어요(" + std::string(what) + ")";
}

}  // namespace ovrane::checks
