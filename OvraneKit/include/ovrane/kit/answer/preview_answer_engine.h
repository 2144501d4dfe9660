// The engine used until a model folder is found: it ignores the question and
// streams a fixed Korean sample answer with every kind of event, at a given pace.
//
// Threads: as every AnswerEngine; run() waits out its pauses on the calling
// thread and returns early once the stream is stopped.
#pragma once

#include "ovrane/kit/answer/answer_engine.h"

#include <chrono>
#include <functional>
#include <string_view>

namespace ovrane {

class PreviewAnswerEngine : public AnswerEngine {
public:
    // How a run waits: for the given time, or less when the stream ends; true
    // when the run may go on. Tests replace it to record the pauses.
    using Pause = std::function<bool(const AnswerStream::Continuation&, std::chrono::nanoseconds)>;

    // The sample answer (20 lines, no final line feed).
    static const std::string_view text;

    // `pace` in seconds; zero, negative or NaN gives no pauses at all.
    explicit PreviewAnswerEngine(double pace, Pause pause = {});

    double pace() const { return pace_; }
    bool isPreview() const override { return true; }
    AnswerStream answer(std::string_view question, const std::vector<Exchange>& history) const override;

    // One run written into `out`; answer() runs it on the stream's own thread.
    void run(const AnswerStream::Continuation& out) const;

private:
    double pace_;
    Pause pause_;
};

}  // namespace ovrane
