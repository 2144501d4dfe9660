// The evaluation harness: a task file of questions, the outcome of asking one,
// the runner that asks an answer engine every question of a list and keeps the
// answers, drafts and timings in three JSON result files (rewritten after every
// question, so a run can stop at any moment and resume later), the daily time
// window and the command that the ovrane-eval program runs.
//
// Threads: the runner is one sequential loop on the caller's thread; its gate
// and log functions are called on that thread.
#pragma once

#include "ovrane/engine/pc_eval/command_options.h"
#include "ovrane/kit/answer/answer_engine.h"
#include "ovrane/kit/answer/verify_result.h"
#include "ovrane/kit/text/error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovrane::engine::PCEval {

using json = nlohmann::json;

struct Task {
    std::string id;
    std::string domain;
    std::string split;  // the subset the command selects by ("dev", "test")
    std::string prompt;
    friend bool operator==(const Task&, const Task&) = default;
};

struct TaskFile {
    std::string set;
    int64_t count = 0;   // as the file states it; not compared with the list
    std::string sha256;  // as the file states it; recorded, never computed
    std::vector<Task> tasks;
    friend bool operator==(const TaskFile&, const TaskFile&) = default;
};

// A task file that does not decode: a missing member, a member of the wrong
// JSON type or malformed JSON. The description names what is wrong.
class DecodeError : public text::Error {
public:
    using text::Error::Error;
};

// A task file larger than this, or nested deeper, is refused: a real one of a
// few thousand questions is a few megabytes and three levels deep.
inline constexpr std::uintmax_t maxTaskFileBytes = 64u << 20;
inline constexpr int maxTaskFileDepth = 64;

// Reads and decodes a whole task file (a regular file of at most
// maxTaskFileBytes); throws Error (read) or DecodeError.
TaskFile loadTasks(const std::filesystem::path& file);
// Decodes task-file JSON text; throws DecodeError.
TaskFile decodeTasks(std::string_view text);
json encode(const TaskFile& file);

// What asking one question produced.
struct Outcome {
    std::string text;                         // the final answer text
    std::optional<std::string> draft;         // the text when a revision was announced
    double seconds = 0;                       // as the engine reported at the end
    std::optional<double> firstTokenSeconds;  // from asking to the first token
    bool repaired = false;
    std::optional<std::string> verified;  // rendering of the last verdict
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

// passed(tool: "terraform"), failed(tool: "x", message: "a\nb", errors: 2), stopped.
std::string render(const VerifyResult& result);
// A text between double quotes with \ " ' escaped and NUL, TAB, LF, CR written
// as \0 \t \n \r.
std::string quotedText(std::string_view text);
// To the nearest tenth, halves away from zero.
double tenths(double seconds);

// The result files of one run name in a folder: "answers_N.json",
// "answers_N-draft.json" and "meta_N.json".
struct ResultFiles {
    std::filesystem::path answers, drafts, meta;
    ResultFiles(const std::filesystem::path& folder, const std::string& name);
};

// A result file's object: missing, unreadable, not JSON or not an object
// reads as an empty object; `damaged` tells whether a file was there that did
// not read as an object.
json readObject(const std::filesystem::path& file, bool* damaged = nullptr);
// Renames a damaged file to "<name>.damaged" (".damaged-2", ... when taken),
// so that replacing it never loses what it held.
void keepAside(const std::filesystem::path& file);
// Writes the object pretty-printed with sorted keys to a temporary file in the
// same folder and renames it into place, so a reader sees the old file or the
// new one, never a part. Throws Error when the file cannot be written.
void writeObject(const std::filesystem::path& file, const json& object);

// The "perTask" object of a meta file's object (empty when absent or not an object).
json perTaskRecords(const json& meta);
// Whether a task counts as answered: the answers and draft files both hold an
// object with its "text", and its per-task record is a success record (one
// with "seconds"). A run stopped between the writes of one question leaves the
// task unanswered, so that it is asked again.
bool answered(const json& answers, const json& drafts, const json& perTask, const std::string& id);

// Asks one question without history and follows its events; rethrows the
// stream's error.
Outcome ask(const AnswerEngine& engine, const std::string& question);

using Gate = std::function<bool()>;
using Log = std::function<void(const std::string& line)>;

// Works through the tasks in order, skipping answered ones, until the gate
// closes or three questions in a row fail; the number of answers in the
// answers file at the end. Throws when the folder or a file cannot be written,
// and with the third error of a row of failures.
int64_t run(const AnswerEngine& engine, const std::vector<Task>& tasks, const std::filesystem::path& folder,
            const std::string& name, const json& meta, const Gate& mayContinue, const Log& log);

// Writes the line and a line feed straight to standard output.
void say(const std::string& line);

// The hour and minute of a moment in some calendar.
using Calendar = std::function<std::tm(std::time_t)>;
std::tm localCalendar(std::time_t at);
std::tm utcCalendar(std::time_t at);
// Whether the moment lies inside the daily window "HHMM-HHMM" (which may wrap
// past midnight); a window that does not read as two numbers is always open.
bool inside(std::string_view window, std::time_t at, const Calendar& calendar);

// The command's gate: closed outside the window (local time) or while any of
// the wait-while paths exists. Evaluated afresh at every call.
Gate gate(std::optional<std::string> window, std::vector<std::string> waitWhile);

// The usage text of the ovrane-eval command.
extern const std::string_view commandHelp;

// The system prompt for the engine: the --system-file's text (which needs
// --prompt-version), else the built-in one. Throws CommandFailure or Error.
std::string system(const CommandOptions& options);

struct Started {
    std::shared_ptr<const AnswerEngine> engine;
    std::map<std::string, std::string> info;  // recorded in the run metadata
};
using Start = std::function<Started()>;
using Stop = std::function<void()>;

// One evaluation run from parsed options: 0 when every selected task has an
// answer, 3 when the gate was closed at the start (nothing started, no file
// touched), 4 when selected tasks are left. Other outcomes throw.
int32_t command(const CommandOptions& options, const std::string& app, const Start& start, const Stop& stop,
                const Log& log = say);

}  // namespace ovrane::engine::PCEval
