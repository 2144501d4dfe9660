/*
 * Puts the tasks to the answer engine one by one and saves the results after each, so that a
 * stopped run can be resumed with the same folder and name. Tasks that already have an answer, a
 * draft and a timing are skipped, and the gate is asked before each of the others. The engine's
 * event stream is folded into a single outcome per question. The gate combines a window of local
 * hours with files whose presence forbids running.
 */
#include "ovrane/engine/pc_eval/pc_eval.h"

#include "ovrane/kit/text/text.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>

namespace ovrane::engine::PCEval {

namespace fs = std::filesystem;

// Tokens build up the text, and a revision sets that text aside as the draft and starts again.
// Tokens "A", "B", a revision, then "C" give draft "AB", text "C" and `repaired` set.
Outcome ask(const AnswerEngine& engine, const std::string& question) {
    Outcome outcome;
    const auto start = std::chrono::steady_clock::now();
    AnswerStream stream = engine.answer(question, {});
    while (auto event = stream.next()) {
        if (auto* t = event->as<AnswerEvent::Token>()) {
            // Taken once per question; a revision does not reset it.
            if (!outcome.firstTokenSeconds)
                outcome.firstTokenSeconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            outcome.text += t->text;
        } else if (auto* f = event->as<AnswerEvent::Final>()) {
            // The final text replaces the collected tokens instead of adding to them.
            outcome.text = f->text;
        } else if (auto* v = event->as<AnswerEvent::Verified>()) {
            outcome.verified = render(v->result);
        } else if (auto* d = event->as<AnswerEvent::Done>()) {
            outcome.seconds = d->seconds;
        } else if (event->kind() == AnswerEvent::Kind::revise) {
            // Only the first revision fills the draft, so later ones do not overwrite the original
            // attempt.
            if (!outcome.draft) outcome.draft = outcome.text;
            outcome.repaired = true;
            outcome.text.clear();
        }
    }
    // With no revision, the draft equals the answer, so `draft` has a value whenever this returns.
    if (!outcome.draft) outcome.draft = outcome.text;
    return outcome;
}

namespace {

// The user-facing description of a failure.
std::string describe(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const text::Error& e) {
        return e.description();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "알 수 없는 오류";
    }
}

// Whether the map holds an object with a string "text" for the id.
bool hasText(const json& map, const std::string& id) {
    auto it = map.find(id);
    if (it == map.end() || !it->is_object()) return false;
    auto text = it->find("text");
    return text != it->end() && text->is_string();
}

// Optional values are left out when absent. "seconds" is always written, and it is what marks the
// task as done for `answered`.
json successRecord(const Outcome& o) {
    json record = {{"seconds", tenths(o.seconds)}, {"repaired", o.repaired}};
    if (o.firstTokenSeconds) record["firstTokenSeconds"] = tenths(*o.firstTokenSeconds);
    if (o.verified) record["verified"] = *o.verified;
    return record;
}

// One result file of the run: its object, and whether a damaged file must be
// kept aside before it is first replaced.
struct ResultFile {
    fs::path path;
    json object;
    bool damaged = false;

    explicit ResultFile(fs::path p) : path(std::move(p)) { object = readObject(path, &damaged); }
    void write() {
        // The flag is cleared along with the check, so later writes replace the new file without
        // setting it aside again.
        if (std::exchange(damaged, false)) keepAside(path);
        writeObject(path, object);
    }
};

}  // namespace

// All three files must agree. A failed task's record holds only "error" and no "seconds", so the
// task is asked again in the next run.
bool answered(const json& answers, const json& drafts, const json& perTask, const std::string& id) {
    if (!hasText(answers, id) || !hasText(drafts, id)) return false;
    auto record = perTask.find(id);
    if (record == perTask.end() || !record->is_object()) return false;
    auto seconds = record->find("seconds");
    return seconds != record->end() && seconds->is_number();
}

// Returns a copy; changes reach the meta file only when the copy is assigned back to "perTask".
json perTaskRecords(const json& meta) {
    auto it = meta.find("perTask");
    return it != meta.end() && it->is_object() ? *it : json::object();
}

int64_t run(const AnswerEngine& engine, const std::vector<Task>& tasks, const fs::path& folder,
            const std::string& name, const json& meta, const Gate& mayContinue, const Log& log) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw text::Error("cannot create the results folder " + folder.string() + ": " + ec.message());
    const ResultFiles names(folder, name);
    ResultFile answers(names.answers), drafts(names.drafts), metaFile(names.meta);
    json perTask = perTaskRecords(metaFile.object);
    // New values replace old ones key by key, and keys that `meta` lacks keep what the file
    // already held.
    for (const auto& [key, value] : meta.items()) metaFile.object[key] = value;

    int failuresInARow = 0;
    const size_t n = tasks.size();
    for (size_t p = 1; p <= n; ++p) {
        const Task& task = tasks[p - 1];
        // Comes before the gate, so finished tasks are passed over even when running is not
        // allowed.
        if (answered(answers.object, drafts.object, perTask, task.id)) continue;
        if (!mayContinue()) {
            log("stopped before " + task.id + ": not allowed to run now");
            break;
        }
        std::string heading("[");
        heading += std::to_string(p) + "/" + std::to_string(n) + "] " + task.id;
        log(heading);
        Outcome outcome;
        std::exception_ptr failure;
        try {
            outcome = ask(engine, task.prompt);
        } catch (...) {
            // Kept as a pointer so that the failure can be recorded outside the handler and later
            // rethrown with its original type.
            failure = std::current_exception();
        }
        if (!failure) {
            answers.object[task.id] = {{"text", outcome.text}};
            drafts.object[task.id] = {{"text", outcome.draft.value_or(outcome.text)}};
            perTask[task.id] = successRecord(outcome);
            std::string line("  ");
            line += std::to_string(std::llround(outcome.seconds)) + "s";
            if (outcome.repaired) line += " repaired";
            line += ' ';
            line += std::to_string(text::graphemeCount(outcome.text));
            line += " chars";
            log(line);
            failuresInARow = 0;
        } else {
            const std::string description = describe(failure);
            perTask[task.id] = {{"error", description}};
            log(std::string("  error: ").append(description));
            // The counter is 0 at the first failure, 1 at the second and 2 at the third, so the
            // third in a row ends the run. Only the meta file is saved here, because failures do
            // not change answers or drafts.
            if (failuresInARow >= 2) {
                metaFile.object["perTask"] = perTask;
                metaFile.write();
                std::rethrow_exception(failure);
            }
            ++failuresInARow;
        }
        metaFile.object["perTask"] = perTask;
        metaFile.object["answered"] = answers.object.size();
        answers.write();
        drafts.write();
        // Written last: if the process ends between these writes, a new task still lacks its
        // timing record and will be asked again.
        metaFile.write();
    }
    // Counts all answers in the file, including those of earlier runs.
    return static_cast<int64_t>(answers.object.size());
}

void say(const std::string& line) {
    const std::string out = line + "\n";
    size_t done = 0;
    // A write may take only part of the line, so the loop goes on from `done`. An interrupted call
    // is repeated; another error drops the rest of the line.
    while (done < out.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

std::tm localCalendar(std::time_t at) {
    std::tm parts{};
    localtime_r(&at, &parts);
    return parts;
}

std::tm utcCalendar(std::time_t at) {
    std::tm parts{};
    gmtime_r(&at, &parts);
    return parts;
}

namespace {

// Digits only, optionally after one "+", within the 64-bit range.
std::optional<int64_t> windowNumber(std::string_view piece) {
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    // Checked by hand because std::from_chars would also accept a minus sign.
    for (char c : piece)
        if (c < '0' || c > '9') return std::nullopt;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

}  // namespace

bool inside(std::string_view window, std::time_t at, const Calendar& calendar) {
    std::vector<int64_t> numbers;
    size_t from = 0;
    // The <= allows one last, empty piece when the text ends in a dash; empty pieces are skipped
    // below.
    while (from <= window.size()) {
        size_t to = window.find('-', from);
        if (to == std::string_view::npos) to = window.size();
        std::string_view piece = window.substr(from, to - from);
        if (!piece.empty())
            if (auto n = windowNumber(piece)) numbers.push_back(*n);
        from = to + 1;
    }
    // Anything but exactly two numbers sets no restriction.
    if (numbers.size() != 2) return true;
    const std::tm parts = calendar(at);
    // Hours and minutes form one number, so 15:45 becomes 1545 and compares directly with the
    // window's figures.
    const int64_t now = int64_t(parts.tm_hour) * 100 + parts.tm_min;
    const int64_t start = numbers[0], end = numbers[1];
    if (start < end) return start <= now && now < end;
    // The window runs past midnight. With 1545-0050, 23:10 (2310) and 00:30 (30) are inside, while
    // 00:50 (50) is outside because the end is exclusive. Equal start and end cover the whole day.
    return now >= start || now < end;
}

Gate gate(std::optional<std::string> window, std::vector<std::string> waitWhile) {
    // Window and paths are held by value, so the gate can outlive its caller's variables. Clock
    // and files are looked at anew on each call, which lets a run notice a change between two
    // tasks.
    return [window = std::move(window), waitWhile = std::move(waitWhile)] {
        if (window && !inside(*window, std::time(nullptr), localCalendar)) return false;
        for (const std::string& path : waitWhile) {
            std::error_code ec;
            if (fs::exists(fs::path(path), ec)) return false;
        }
        return true;
    };
}

}  // namespace ovrane::engine::PCEval
