// Every text the workspace agent gives to the model or the user: the system
// text with the added items and a top-level listing, the nudge for a model that
// only announces it will read files, the note of a retried conversation and
// the answer shown when tool calls keep failing.
#pragma once

#include "ovrane/workspace/project_instructions.h"
#include "ovrane/workspace/workspace.h"
#include "ovrane/workspace/workspace_tools.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ovrane::engine::WorkspacePrompts {

// Tokens of every reply in a workspace conversation.
inline constexpr int64_t answerTokens = 2000;

extern const std::string_view base;
extern const std::string_view retryNote;
extern const std::string_view nudge;
// Shown to the user as the answer (polite style).
extern const std::string_view toolFailure;

// Phrases of a reply that talks about reading files instead of calling a tool.
extern const std::array<std::string_view, 17> deflections;

// The instructions, the added items (and how to name them when there are
// several), the top listing when there is one, and the project instructions.
std::string system(const workspace::Workspace& workspace,
                   const std::vector<workspace::ProjectInstructions::Found>& instructions, std::string_view overview);
// The listings of the folder roots, joined with a blank line; empty without folders.
std::string overview(const workspace::Workspace& workspace, const workspace::WorkspaceTools& tools);
// True when the reply holds one of the deflection phrases (plain, case-sensitive).
bool deflects(std::string_view reply);

}  // namespace ovrane::engine::WorkspacePrompts
