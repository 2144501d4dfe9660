// ovrane-eval: runs a task file of questions through an answer engine and keeps
// the answers, drafts and timings in result files (see --help). "--engine"
// picks the engine: "preview" (the default), the sample answer at the pace
// "--preview-pace" sets in seconds (default 0), or "ondevice", the
// application's engine on a model folder.
#include "ovrane/engine/pc_eval/pc_eval.h"
#include "ovrane/kit/answer/preview_answer_engine.h"
#include "ovrane/kit/text/error.h"

#include "on_device_eval.h"

#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

using namespace ovrane;
using namespace ovrane::engine;

namespace {

// Exit status of a failure that is not one of the run's own statuses.
constexpr int failureStatus = 1;

const std::string engineNames = "preview|" + std::string(model::eval::onDeviceName);

// The command's usage text, then this program's own options.
std::string help() {
    std::string text = std::string(PCEval::commandHelp) +
                       "\n\n"
                       "ovrane-eval's own options:\n"
                       "  --engine " + engineNames + std::string(19 - engineNames.size(), ' ') +
                       "the engine to evaluate (default: preview)\n"
                       "  --preview-pace <seconds>    preview: seconds between the sample answer's pieces (default: 0)";
    text += "\n" + std::string(model::eval::onDeviceHelp);
    return text;
}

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
            PCEval::say(help());
            return 0;
        }
    }
    try {
        const CommandOptions options(arguments);
        const std::string engine = options.one("engine").value_or("preview");
        PCEval::Stop stop = [] {};
        if (engine == model::eval::onDeviceName) stop = model::eval::stopOnDevice;
        auto start = [&]() -> PCEval::Started {
            if (engine == model::eval::onDeviceName) return model::eval::startOnDevice(options);
            PCEval::system(options);  // checks --system-file and --prompt-version
            if (engine != "preview")
                throw CommandFailure("unknown engine \"" + engine + "\" (this build has: " + engineNames + ")");
            return {std::make_shared<PreviewAnswerEngine>(pace(options)), {{"engine", engine}}};
        };
        return PCEval::command(options, "ovrane-eval", start, stop);
    } catch (const text::Error& e) {
        std::fprintf(stderr, "ovrane-eval: %s\n", e.description().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ovrane-eval: %s\n", e.what());
    }
    return failureStatus;
}
