/*
 * Decodes the task file and reads and writes the JSON result files of an evaluation. Task decoding
 * is strict: a missing or mistyped member throws an error that names its place. Reading results is
 * lenient: unusable content becomes an empty object plus a damaged flag, which lets the caller
 * move the file aside before replacing it. Writing goes through a temporary file that is renamed
 * over the target, so readers find either the old content or the new, not half of one.
 */
#include "ovrane/engine/pc_eval/pc_eval.h"

#include "ovrane/kit/system/small_file.h"
#include "ovrane/kit/text/json_fields.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <limits>
#include <sstream>

namespace ovrane::engine::PCEval {

namespace fs = std::filesystem;

namespace {

std::string readWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw text::Error("cannot read " + file.string() + ": " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw text::Error("cannot read " + file.string());
    return text.str();
}

// Returns a reference into `object`, which must outlive its use. `where` opens the error text, as
// in: task 3 has no member "prompt".
const json& member(const json& object, const char* key, const std::string& where) {
    auto it = object.find(key);
    if (it == object.end()) throw DecodeError(where + " has no member \"" + key + "\"");
    return *it;
}

std::string text(const json& object, const char* key, const std::string& where) {
    const json& value = member(object, key, where);
    if (!value.is_string()) throw DecodeError(where + " member \"" + key + "\" is not a string");
    return value.get<std::string>();
}

int64_t integer(const json& object, const char* key, const std::string& where) {
    const json& value = member(object, key, where);
    if (value.is_number_integer()) {
        // The JSON library stores non-negative integers as unsigned, so a value above the signed
        // maximum gets this far and would turn negative in the conversion below.
        if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
            throw DecodeError(where + " member \"" + key + "\" does not fit a 64-bit integer");
        return value.get<int64_t>();
    }
    // A number written with a fraction or exponent counts when it is a whole
    // number within range.
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // The lower bound, -2^63, is itself a valid result, but 2^63 is one past the largest
        // 64-bit integer, hence >= on one side and < on the other. Casting a double outside this
        // range is undefined. So 5e1 gives 50, while 1.5 is refused.
        if (std::isfinite(d) && d == std::trunc(d) && d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)
            return static_cast<int64_t>(d);
    }
    throw DecodeError(where + " member \"" + key + "\" is not an integer");
}

}  // namespace

TaskFile decodeTasks(std::string_view source) {
    json top;
    try {
        // Any failure of the reader (a number past the double range too) is a
        // decoding error; a task file needs three levels, so deep nesting is one.
        top = text::JsonFields<DecodeError>::parse(source, maxTaskFileDepth);
    } catch (const DecodeError& e) {
        throw DecodeError("the task file is " + e.description());
    }
    if (!top.is_object()) throw DecodeError("the task file is not a JSON object");
    TaskFile file;
    file.set = text(top, "set", "the task file");
    file.count = integer(top, "count", "the task file");
    file.sha256 = text(top, "sha256", "the task file");
    const json& tasks = member(top, "tasks", "the task file");
    if (!tasks.is_array()) throw DecodeError("the task file member \"tasks\" is not an array");
    for (size_t i = 0; i < tasks.size(); ++i) {
        // Messages count tasks from 1, so the element at index 0 is "task 1".
        const std::string where = "task " + std::to_string(i + 1);
        if (!tasks[i].is_object()) throw DecodeError(where + " is not an object");
        // Braced initializers are evaluated from left to right, so when several members are bad,
        // the first in this order is reported.
        file.tasks.push_back(Task{text(tasks[i], "id", where), text(tasks[i], "domain", where),
                                  text(tasks[i], "split", where), text(tasks[i], "prompt", where)});
    }
    return file;
}

TaskFile loadTasks(const fs::path& file) {
    sys::SmallFile read = sys::SmallFile::read(file, maxTaskFileBytes);
    switch (read.status) {
    case sys::SmallFile::Status::ok: return decodeTasks(read.bytes);
    case sys::SmallFile::Status::absent: throw text::Error("cannot read " + file.string() + ": no such file");
    case sys::SmallFile::Status::notRegular: throw text::Error("cannot read " + file.string() + ": not a regular file");
    case sys::SmallFile::Status::tooLarge:
        throw text::Error("cannot read " + file.string() + ": larger than " + std::to_string(maxTaskFileBytes >> 20) +
                          " MiB");
    // Has no detail to add, so it leaves the switch for the general message below.
    case sys::SmallFile::Status::unreadable: break;
    }
    throw text::Error("cannot read " + file.string());
}

// Produces the same members that decodeTasks requires, so its output can be decoded again.
json encode(const TaskFile& file) {
    json tasks = json::array();
    for (const Task& t : file.tasks)
        tasks.push_back({{"id", t.id}, {"domain", t.domain}, {"split", t.split}, {"prompt", t.prompt}});
    return {{"set", file.set}, {"count", file.count}, {"sha256", file.sha256}, {"tasks", tasks}};
}

// Makes text readable inside a log line or result note; it is not JSON, which has no \' or \0
// escape. Other bytes pass unchanged, so multi-byte UTF-8 characters stay whole.
std::string quotedText(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\'': out += "\\'"; break;
        case '\\': out += "\\\\"; break;
        case '\0': out += "\\0"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

// Tries each result type that carries data; what matches none of them is rendered as "stopped". A
// pass by a tool named x becomes passed(tool: "x").
std::string render(const VerifyResult& r) {
    if (auto* c = r.as<VerifyResult::Passed>()) return "passed(tool: " + quotedText(c->tool) + ")";
    if (auto* c = r.as<VerifyResult::FixedAndPassed>())
        return "fixedAndPassed(tool: " + quotedText(c->tool) + ", fixes: " + std::to_string(c->fixes) + ")";
    if (auto* c = r.as<VerifyResult::Warning>())
        return "warning(tool: " + quotedText(c->tool) + ", message: " + quotedText(c->message) + ")";
    if (auto* c = r.as<VerifyResult::Failed>())
        return "failed(tool: " + quotedText(c->tool) + ", message: " + quotedText(c->message) +
               ", errors: " + std::to_string(c->errors) + ")";
    if (auto* c = r.as<VerifyResult::NotVerified>()) return "notVerified(reason: " + quotedText(c->reason) + ")";
    return "stopped";
}

// 12.34 becomes 123.4, is rounded to 123 and returned as 12.3.
double tenths(double seconds) { return std::round(seconds * 10) / 10; }

// A run named "a" uses answers_a.json, answers_a-draft.json and meta_a.json, so the same folder
// and name lead back to the same files.
ResultFiles::ResultFiles(const fs::path& folder, const std::string& name)
    : answers(folder / ("answers_" + name + ".json")),
      drafts(folder / ("answers_" + name + "-draft.json")),
      meta(folder / ("meta_" + name + ".json")) {}

json readObject(const fs::path& file, bool* damaged) {
    if (damaged) *damaged = false;
    std::error_code ec;
    // A file that does not exist is a normal first run: empty, but not damaged.
    if (!fs::exists(file, ec)) return json::object();
    try {
        json value = json::parse(readWhole(file));
        if (value.is_object()) return value;
    } catch (const std::exception&) {
        // Unreadable or not JSON: counts as empty, like a value of another type.
    }
    if (damaged) *damaged = true;
    return json::object();
}

void keepAside(const fs::path& file) {
    std::error_code ec;
    fs::path aside = file;
    aside += ".damaged";
    // Looks for a free name (.damaged, then .damaged-2, .damaged-3 and so on), because a rename
    // would silently replace a copy kept earlier.
    for (int n = 2; fs::exists(aside, ec); ++n) {
        aside = file;
        aside += ".damaged-" + std::to_string(n);
    }
    fs::rename(file, aside, ec);
    // A failed rename matters only while the file is still there; if it has vanished, there is
    // nothing left to keep.
    if (ec && fs::exists(file)) throw text::Error("cannot keep the damaged file " + file.string() + " aside: " + ec.message());
}

void writeObject(const fs::path& file, const json& object) {
    // (Built by appending: g++ 12 warns falsely about "." + string here.)
    std::string hidden(".");
    // The temporary file sits beside the target because a rename cannot cross file systems. For
    // meta_a.json the pattern is .meta_a.json.XXXXXX.
    hidden += file.filename().string();
    hidden += ".XXXXXX";
    std::string pattern = (file.parent_path() / hidden).string();
    // mkstemp writes the chosen name back into `pattern`, which the stream, the cleanup and the
    // rename below all use.
    const int fd = mkstemp(pattern.data());
    if (fd < 0) throw text::Error("cannot write " + file.string() + ": " + std::strerror(errno));
    // The result files are shared with readers: the usual file mode, not mkstemp's 0600.
    ::fchmod(fd, 0644);
    ::close(fd);
    // Removes the temporary file and throws, leaving the target as it was. Callers build the
    // reason from errno before the call, so unlink cannot change it.
    auto fail = [&](const std::string& reason) {
        ::unlink(pattern.c_str());
        throw text::Error("cannot write " + file.string() + (reason.empty() ? "" : ": " + reason));
    };
    {
        // Streamed, so that a large file is never one more string in memory.
        std::ofstream out(pattern, std::ios::binary | std::ios::trunc);
        try {
            out << std::setw(2) << object << '\n';
        } catch (const json::type_error&) {
            // A text that is not UTF-8 (none should reach here): written with
            // U+FFFD in its place rather than not at all.
            out.close();
            // Opened again with truncation, to drop whatever the first attempt wrote before it
            // threw.
            out.open(pattern, std::ios::binary | std::ios::trunc);
            out << object.dump(2, ' ', false, json::error_handler_t::replace) << '\n';
        }
        // Flushing brings a late write error, such as a full disk, into the stream state before
        // the rename can replace the good file.
        out.flush();
        if (!out) fail(std::strerror(errno));
    }
    if (::rename(pattern.c_str(), file.c_str()) != 0) fail(std::strerror(errno));
}

}  // namespace ovrane::engine::PCEval
