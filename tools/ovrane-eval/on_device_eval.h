// The on-device engine of the ovrane-eval program: the model host's engine
// over a model folder, with the knowledge and embedder folders found the way
// the application finds them.
#pragma once

#include "ovrane/engine/pc_eval/command_options.h"
#include "ovrane/engine/pc_eval/pc_eval.h"

#include <string_view>

namespace ovrane::model::eval {

// The "--engine" value that selects this engine.
inline constexpr std::string_view onDeviceName = "ondevice";

// The options this engine reads, as lines of the program's --help.
extern const std::string_view onDeviceHelp;

// Builds the engine without loading anything: the model loads with the first
// question. The model folder is "--model-folder" or the first model folder
// among the application's defaults for this computer's tier; the knowledge
// folder is "--knowledge-folder" or the first default one (none: answers
// without a knowledge base). The folders go into the run metadata. Throws
// CommandFailure for a model folder that is missing or not one, or a given
// knowledge folder that is not one, and the errors of PCEval::system.
engine::PCEval::Started startOnDevice(const engine::CommandOptions& options);

// Drops the model and the embedder and releases the model lock. Never fails.
void stopOnDevice();

}  // namespace ovrane::model::eval
