// An answer engine that can also answer questions about the folders and files
// a user added: the conversation sends a question to its workspace engine when
// workspace items exist and readsWorkspace() is true.
#pragma once

#include "ovrane/kit/answer/answer_engine.h"
#include "ovrane/workspace/workspace.h"

#include <memory>

namespace ovrane::engine {

class WorkspaceAnswering : public AnswerEngine {
public:
    // An engine that answers questions about `workspace`.
    virtual std::shared_ptr<const AnswerEngine> workspaceEngine(const workspace::Workspace& workspace) const = 0;
    // Whether this engine's model may be given workspace questions.
    virtual bool readsWorkspace() const { return true; }
};

}  // namespace ovrane::engine
