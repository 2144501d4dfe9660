// The answer engine for questions about the user's workspace: a tool
// conversation in which the model reads the added folders and files through the
// four read-only workspace tools. It reports its stages, records each tool call
// as a source, answers calls beyond its limit with a fixed text, nudges once a
// model that only announces it will read files, and retries once in a fresh
// conversation after an unusable tool call.
//
// Threads: each answer() runs on the stream's producer thread; the tool handler
// runs on whatever thread the model calls it from and shares the run's
// bookkeeping with the producer only through the run's Trail.
#pragma once

#include "ovrane/engine/text_model.h"
#include "ovrane/kit/answer/answer_engine.h"
#include "ovrane/kit/answer/source.h"
#include "ovrane/workspace/workspace.h"
#include "ovrane/workspace/workspace_tools.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

namespace ovrane::engine {

class WorkspaceAgentEngine : public AnswerEngine {
public:
    using Progress = std::function<void(std::string)>;
    using Load = std::function<std::shared_ptr<ToolCallingModel>(const Progress& progress, std::stop_token stop)>;

    // The bookkeeping of one answer run, shared by the tool handler and the
    // reading loop; each operation is one step under the trail's lock.
    class Trail {
    public:
        // Counts a requested call (beyond the limit too); the new count.
        int64_t countCall();
        // Sets `searching`; whether it was set before.
        bool setSearching();
        // Clears `searching`; whether it was set before.
        bool clearSearching();
        // Records a carried-out call as the next numbered source ("n. trace")
        // and hands the whole list to `publish` before another call can record,
        // so that lists reach the stream in the order they grew. Numbers follow
        // the order of recording: every list is numbered from 1 without a gap,
        // even when calls overlap.
        void record(const std::string& trace, std::string detail,
                    const std::function<void(const std::vector<Source>&)>& publish);
        int64_t calls() const;

    private:
        mutable std::mutex mutex_;
        int64_t calls_ = 0;
        std::vector<Source> sources_;
        bool searching_ = false;
    };

    WorkspaceAgentEngine(workspace::Workspace workspace, workspace::WorkspaceLimits limits, int64_t maxToolCalls,
                         Load load);

    const workspace::Workspace& workspace() const { return workspace_; }
    const workspace::WorkspaceLimits& limits() const { return limits_; }
    int64_t maxToolCalls() const { return maxToolCalls_; }

    bool isPreview() const override { return false; }
    AnswerStream answer(std::string_view question, const std::vector<Exchange>& history) const override;

    // Characters (grapheme clusters) of the question sent to the model, and of
    // a failed tool's text shown in its source.
    static constexpr size_t questionCharacters = 4000;
    static constexpr size_t failureCharacters = 200;

    // The text returned for every call beyond the limit.
    static std::string limitText(int64_t maxToolCalls);

private:
    workspace::Workspace workspace_;
    workspace::WorkspaceLimits limits_;
    int64_t maxToolCalls_;
    Load load_;
};

}  // namespace ovrane::engine
