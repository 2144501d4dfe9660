// A stand-in answer engine for the application's tests: each answer plays the
// next script (events, waits on gates the test opens, a failure) and records the
// question and history it was asked with. Also a stand-in for an engine that
// reads workspaces.
#pragma once

#include "ovrane/engine/workspace_agent_engine.h"
#include "ovrane/engine/workspace_answering.h"
#include "ovrane/kit/answer/answer_engine.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace ovrane::app::testing {

// Opened once by the test; a script step waits for it (or for the stream's end).
class Gate {
public:
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // False when the stream ended before the gate opened.
    bool wait(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        return changed_.wait(lock, stop, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool open_ = false;
};

struct Fail {
    std::exception_ptr error;
};
using Step = std::variant<AnswerEvent, std::shared_ptr<Gate>, Fail>;
using Script = std::vector<Step>;

class ScriptedEngine : public AnswerEngine {
public:
    struct Call {
        std::string question;
        std::vector<Exchange> history;
    };

    explicit ScriptedEngine(bool preview = false) : preview_(preview) {}

    // The script of the next answer not yet asked (answers without one stream nothing).
    void push(Script script) {
        std::lock_guard lock(shared_->mutex);
        shared_->scripts.push_back(std::move(script));
    }
    std::vector<Call> calls() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->calls;
    }
    // How many producers are running now.
    int running() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->running;
    }

    bool isPreview() const override { return preview_; }
    AnswerStream answer(std::string_view question, const std::vector<Exchange>& history) const override {
        Script script;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->calls.push_back({std::string(question), history});
            if (!shared_->scripts.empty()) {
                script = std::move(shared_->scripts.front());
                shared_->scripts.pop_front();
            }
            ++shared_->running;
        }
        return AnswerStream([shared = shared_, script = std::move(script)](const AnswerStream::Continuation& out) {
            struct Running {
                std::shared_ptr<Shared> shared;
                ~Running() {
                    std::lock_guard lock(shared->mutex);
                    --shared->running;
                }
            } running{shared};
            for (const auto& step : script) {
                if (const auto* event = std::get_if<AnswerEvent>(&step)) {
                    if (!out.yield(*event)) return;
                } else if (const auto* gate = std::get_if<std::shared_ptr<Gate>>(&step)) {
                    if (!(*gate)->wait(out.stopToken())) return;
                } else {
                    std::rethrow_exception(std::get<Fail>(step).error);
                }
            }
        });
    }

private:
    struct Shared {
        mutable std::mutex mutex;
        std::deque<Script> scripts;
        std::vector<Call> calls;
        int running = 0;
    };
    bool preview_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// An engine that reads workspaces: its workspace engine is a real workspace
// agent over the given workspace whose model cannot load, so its answers fail
// with `loadFailure`; the workspaces asked for are recorded.
class ScriptedWorkspaceEngine : public engine::WorkspaceAnswering {
public:
    static constexpr const char* loadFailure = "모델 없음";

    explicit ScriptedWorkspaceEngine(bool readsWorkspace) : reads_(readsWorkspace) {}

    ScriptedEngine& plain() { return plain_; }
    std::vector<std::vector<workspace::Workspace::Root>> workspaces() const {
        std::lock_guard lock(mutex_);
        return workspaces_;
    }

    bool isPreview() const override { return false; }
    bool readsWorkspace() const override { return reads_; }
    AnswerStream answer(std::string_view question, const std::vector<Exchange>& history) const override {
        return plain_.answer(question, history);
    }
    std::shared_ptr<const AnswerEngine> workspaceEngine(const workspace::Workspace& ws) const override {
        {
            std::lock_guard lock(mutex_);
            workspaces_.push_back(ws.roots());
        }
        return std::make_shared<engine::WorkspaceAgentEngine>(
            ws, workspace::WorkspaceLimits{}, 8,
            [](const auto&, std::stop_token) -> std::shared_ptr<engine::ToolCallingModel> {
                throw text::Error(loadFailure);
            });
    }

private:
    bool reads_;
    ScriptedEngine plain_;
    mutable std::mutex mutex_;
    mutable std::vector<std::vector<workspace::Workspace::Root>> workspaces_;
};

}  // namespace ovrane::app::testing
