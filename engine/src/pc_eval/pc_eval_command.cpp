/*
 * Runs an evaluation from the command line. Arguments are sorted into a command word, named values
 * and the rest; the command then loads the tasks, narrows them by split and limit, and checks that
 * it may run now. Only after that does it start the engine, hand the selection to the run, stop
 * the engine and read the result files back. It returns 0 when nothing in the selection is left, 3
 * when it may not start now and 4 when tasks remain; other failures are thrown.
 */
#include "ovrane/engine/pc_eval/pc_eval.h"

#include "ovrane/kit/answer/prompts.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace ovrane::engine {

// The first argument without a leading dash is the command, and each "--key" takes the argument
// after it. For example, `x --limit 5 --wait-while a --wait-while b` gives command "x", limit [5]
// and wait-while [a, b]. Arguments with a single dash, and further plain words, go to `rest`.
CommandOptions::CommandOptions(const std::vector<std::string>& arguments) {
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (command.empty() && !a.starts_with("-")) {
            command = a;
        } else if (a.starts_with("--")) {
            if (i + 1 >= arguments.size()) throw CommandFailure(a + " needs a value");
            // The increment steps over the value so that the loop does not read it again as a
            // command or option. The value is taken as it is, even when it starts with a dash.
            values[a.substr(2)].push_back(arguments[++i]);
        } else {
            rest.push_back(a);
        }
    }
}

std::optional<std::string> CommandOptions::one(const std::string& key) const {
    auto it = values.find(key);
    if (it == values.end() || it->second.empty()) return std::nullopt;
    // The last value wins when an option is repeated; `all` returns the whole list in the order
    // given.
    return it->second.back();
}

std::vector<std::string> CommandOptions::all(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? std::vector<std::string>{} : it->second;
}

std::string CommandOptions::need(const std::string& key) const {
    if (auto value = one(key)) return *value;
    throw CommandFailure("--" + key + " is required");
}

namespace PCEval {

namespace fs = std::filesystem;

const std::string_view commandHelp =
    "      --tasks <pc-eval-tasks.json> --out <results folder> --run <name> [--split dev|test|all] [--limit N]\n"
    "      [--window 1545-0050] [--wait-while <file>]... [--engine \"<engine>\"] [--build \"<build>\"]\n"
    "      [--model-id <model>] [--device \"<PC>\"] [--app-build \"QUVA-PC <commit>\"]\n"
    "\n"
    "  --window       answer only inside these local hours; stop (and resume later) outside them\n"
    "  --wait-while   stop while this file exists (for example an image job's lock)\n"
    "  --limit        only the first N questions of the split (a quick check)\n"
    "  --system-file  try candidate system instructions from this file (default: ovrane-pc-prompt.json's);\n"
    "                 give --prompt-version too (for example pc-prompt-2-candidate)";

std::string system(const CommandOptions& options) {
    auto file = options.one("system-file");
    if (!file) return std::string(Prompts::system);
    // Without this, the results would be labelled with the built-in prompt's version, which
    // `command` falls back to, although other instructions were used.
    if (!options.one("prompt-version")) throw CommandFailure("--system-file needs --prompt-version");
    std::ifstream in(*file, std::ios::binary);
    if (!in) throw text::Error("cannot read " + *file);
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw text::Error("cannot read " + *file);
    return text.str();
}

namespace {

// A decimal integer, optionally signed; anything else is no limit.
std::optional<int64_t> decimal(const std::optional<std::string>& value) {
    if (!value || value->empty()) return std::nullopt;
    std::string_view digits = *value;
    // std::from_chars accepts a leading minus but not a plus, so the plus is dropped first.
    if (digits.front() == '+') digits.remove_prefix(1);
    int64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Text after the digits, as in "10x", and values outside 64 bits both count as no limit.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return n;
}

std::string isoNow() {
    // The literal Z in the format means UTC, so the parts must come from utcCalendar and not from
    // local time.
    const std::tm parts = utcCalendar(std::time(nullptr));
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return buffer;
}

}  // namespace

int32_t command(const CommandOptions& options, const std::string& app, const Start& start, const Stop& stop,
                const Log& log) {
    const TaskFile file = loadTasks(options.need("tasks"));
    const std::string split = options.one("split").value_or("all");
    std::vector<Task> selection;
    for (const Task& t : file.tasks)
        if (split == "all" || t.split == split) selection.push_back(t);
    // A negative limit keeps nothing, like 0.
    if (auto limit = decimal(options.one("limit")))
        selection.resize(std::min<size_t>(selection.size(), static_cast<size_t>(std::max<int64_t>(*limit, 0))));

    const std::optional<std::string> window = options.one("window");
    const std::vector<std::string> waitWhile = options.all("wait-while");
    const Gate open = gate(window, waitWhile);
    // Asked before the folder is made and the engine started, so a refused run leaves nothing
    // behind.
    if (!open()) {
        std::string paths = "[";
        for (size_t i = 0; i < waitWhile.size(); ++i) paths += (i ? ", " : "") + quotedText(waitWhile[i]);
        log("not allowed to run now (window " + window.value_or("-") + ", wait-while " + paths + "])");
        return 3;
    }
    // A results folder that cannot be made fails before anything starts.
    if (auto out = options.one("out")) {
        std::error_code ec;
        fs::create_directories(*out, ec);
        if (ec) throw text::Error("cannot create the results folder " + *out + ": " + ec.message());
    }

    // From here on, each way out has to pass through stop().
    const Started started = start();
    const std::string updated = isoNow();
    json meta = {
        {"evalVersion", "pc-eval-1"},
        {"app", app},
        {"engine", options.one("engine").value_or("")},
        {"model", options.one("model-id").value_or("")},
        {"build", options.one("build").value_or("")},
        {"promptVersion", options.one("prompt-version").value_or(std::string(Prompts::specVersion))},
        {"taskSet", file.set},
        {"taskSha256", file.sha256},
        {"split", split},
        {"verify", true},
        {"appBuild", options.one("app-build").value_or("")},
        {"device", options.one("device").value_or("")},
        {"updated", updated},
    };
    // Merged after the options, so a value reported by the started engine replaces an option's
    // value under the same key.
    for (const auto& [key, value] : started.info) meta[key] = value;

    int64_t answeredCount = 0;
    fs::path folder;
    try {
        // The required options are read inside the try because the engine is already running: if
        // one is missing, the handler still stops it before the error goes on.
        folder = options.need("out");
        const std::string name = options.need("run");
        answeredCount = run(*started.engine, selection, folder, name, meta, open, log);
    } catch (...) {
        stop();
        throw;
    }
    stop();

    // What is left is judged from the saved files, so answers of earlier runs count too. A task
    // whose last attempt failed counts as left.
    const ResultFiles files(folder, options.need("run"));
    const json answers = readObject(files.answers), drafts = readObject(files.drafts);
    const json perTask = perTaskRecords(readObject(files.meta));
    size_t left = 0;
    for (const Task& t : selection)
        if (!answered(answers, drafts, perTask, t.id)) ++left;
    // The first number covers the whole answers file and can exceed the selection, for instance 50
    // saved answers with a selection of 10.
    log("answered " + std::to_string(answeredCount) + " in the files; " + std::to_string(left) + " of " +
        std::to_string(selection.size()) + " in this selection left");
    return left > 0 ? 4 : 0;
}

}  // namespace PCEval
}  // namespace ovrane::engine
