// The one interface through which the application asks a question: every answer
// engine returns a stream of answer events for a question and its history.
//
// Threads: answer() only starts a run on the stream's producer thread and returns;
// every engine copies into the stream what the run needs, so an engine may be
// asked again, from any thread, or destroyed while a run goes on. A run's
// errors end its stream as failed; answer() itself does not block.
#pragma once

#include "ovrane/kit/answer/answer_event.h"
#include "ovrane/kit/answer/exchange.h"
#include "ovrane/kit/system/async_stream.h"

#include <string_view>
#include <vector>

namespace ovrane {

using AnswerStream = sys::AsyncStream<AnswerEvent>;

class AnswerEngine {
public:
    virtual ~AnswerEngine() = default;

    // True only for the preview engine.
    virtual bool isPreview() const = 0;
    // Returns at once; the work happens on the stream's producer thread. A
    // stopped answer ends the stream quietly, never with an error.
    virtual AnswerStream answer(std::string_view question, const std::vector<Exchange>& history) const = 0;
};

}  // namespace ovrane
