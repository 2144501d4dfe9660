// ovrane-eval: runs a task file of questions through an answer engine and keeps
// the answers, drafts and timings in result files (see --help). Until a model
// runs here, the one engine is the preview engine ("--engine preview", the
// default), whose pace in seconds "--preview-pace" sets (default 0).
#include "ovrane/engine/pc_eval.h"
#include "ovrane/kit/error.h"
#include "ovrane/kit/preview_answer_engine.h"

#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

using namespace ovrane;
using namespace ovrane::engine;

namespace {

// Exit status of a failure that is not one of the run's own statuses.
constexpr int failureStatus = 1;

double pace(const CommandOptions& options) {
    auto value = options.one("preview-pace");
    double seconds = 0;
    if (value) {
        auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), seconds);
        if (ec != std::errc() || end != value->data() + value->size())
            throw CommandFailure("--preview-pace needs a number of seconds");
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    for (const std::string& a : arguments) {
        if (a == "--help" || a == "-h") {
            PCEval::say(std::string(PCEval::commandHelp));
            return 0;
        }
    }
    try {
        const CommandOptions options(arguments);
        const std::string engine = options.one("engine").value_or("preview");
        auto start = [&]() -> PCEval::Started {
            PCEval::system(options);  // checks --system-file and --prompt-version
            if (engine != "preview")
                throw CommandFailure("unknown engine \"" + engine + "\" (this build has: preview)");
            return {std::make_shared<PreviewAnswerEngine>(pace(options)), {{"engine", engine}}};
        };
        return PCEval::command(options, "ovrane-eval", start, [] {});
    } catch (const Error& e) {
        std::fprintf(stderr, "ovrane-eval: %s\n", e.description().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ovrane-eval: %s\n", e.what());
    }
    return failureStatus;
}
