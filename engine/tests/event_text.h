// Answer events as one line of text each, so that a test states a whole event
// sequence as a table: "stage:load:…", "token:…", "step:2:info:title|detail".
#pragma once

#include "ovrane/kit/answer/answer_engine.h"
#include "ovrane/kit/text/error.h"

#include <stop_token>
#include <string>
#include <vector>

namespace ovrane::engine::testing {

// Fields follow in a fixed order, so a failure of gh with message m and one error reads
// "failed(gh,m,1)". Whatever matches none of the cases above the last line reads as stopped.
inline std::string resultText(const VerifyResult& r) {
    if (auto* c = r.as<VerifyResult::Passed>()) return "passed(" + c->tool + ")";
    if (auto* c = r.as<VerifyResult::FixedAndPassed>())
        return "fixedAndPassed(" + c->tool + "," + std::to_string(c->fixes) + ")";
    if (auto* c = r.as<VerifyResult::Warning>()) return "warning(" + c->tool + "," + c->message + ")";
    if (auto* c = r.as<VerifyResult::Failed>())
        return "failed(" + c->tool + "," + c->message + "," + std::to_string(c->errors) + ")";
    if (auto* c = r.as<VerifyResult::NotVerified>()) return "notVerified(" + c->reason + ")";
    return "stopped";
}

inline std::string eventText(const AnswerEvent& e) {
    // Indexed by the numeric value of VerifyStep::Kind, so the order and number of names must
    // follow that enum.
    static const char* kinds[] = {"info", "passed", "warning", "failed", "unavailable"};
    if (auto* c = e.as<AnswerEvent::Stage>()) return "stage:" + std::string(c->stage.raw()) + ":" + c->text;
    if (auto* c = e.as<AnswerEvent::Sources>()) {
        std::string out = "sources:";
        for (size_t i = 0; i < c->sources.size(); ++i) out += (i ? "," : "") + c->sources[i].title;
        return out;
    }
    if (auto* c = e.as<AnswerEvent::Token>()) return "token:" + c->text;
    if (auto* c = e.as<AnswerEvent::Final>()) return "final:" + c->text;
    if (auto* c = e.as<AnswerEvent::Step>()) {
        const VerifyStep& s = c->step;
        // Detail and diff appear only when present, and the diff only as its line count:
        // "step:2:info:title|detail (diff 3)".
        std::string out = "step:" + std::to_string(s.id) + ":" + kinds[static_cast<int>(s.kind)] + ":" + s.title;
        if (s.detail) out += "|" + *s.detail;
        if (!s.diff.empty()) out += " (diff " + std::to_string(s.diff.size()) + ")";
        return out;
    }
    if (auto* c = e.as<AnswerEvent::CodeChecks>()) {
        std::string out = "codeChecks:";
        for (size_t i = 0; i < c->checks.size(); ++i)
            out += (i ? "," : "") + c->checks[i].code + "=" + resultText(c->checks[i].result);
        return out;
    }
    if (auto* c = e.as<AnswerEvent::Verified>()) return "verified:" + resultText(c->result);
    // The elapsed time is left out because it differs from run to run and could not stand in an
    // expected table.
    if (e.kind() == AnswerEvent::Kind::done) return "done";
    // Fallback for whatever was not matched above, so a new event kind needs its own case or it
    // will read as revise.
    return "revise";
}

struct Collected {
    std::vector<std::string> events;
    std::string error;  // description of the error the stream ended with, or empty
};

// Reads a stream to its end.
inline Collected collect(AnswerStream& stream, std::stop_token cancel = {}) {
    // Lives outside the try block, so events read before an error are still returned along with
    // it.
    Collected out;
    try {
        while (auto e = stream.next(cancel)) out.events.push_back(eventText(*e));
    } catch (const text::Error& e) {
        out.error = e.description();
    } catch (const std::exception& e) {
        // The prefix lets a test tell an unexpected exception from a text::Error, whose
        // description stands alone.
        out.error = std::string("other: ") + e.what();
    }
    return out;
}

}  // namespace ovrane::engine::testing
