// HTTP requests to a local llama-server over the OvraneKit transfer helper:
// a response body as a stream of chunks, or collected whole, and the splitter
// that cuts a streamed body into the payloads of server-sent-event "data:"
// lines. Only status 200 is success: any other status ends with
// LlamaError::http carrying the status and the body text; a transport failure
// (refused, timed out, cut short, too large) ends with TransportError.
// Cancellation by the consumer is not an error: the stream ends as if finished
// and the connection is closed, so the server sees the client leave.
//
// Policy of every request: plain http to a loopback address (https anywhere),
// never through a proxy from the environment for loopback, no redirects, an
// idle time-out per request, at most an hour in all, a cap on the body.
//
// Threads: chunks() runs its transfer on the stream's own thread; body() blocks
// the calling thread. Nothing is shared between requests.
#pragma once

#include "ovrane/kit/system/async_stream.h"
#include "ovrane/kit/system/http_transfer.h"
#include "ovrane/kit/text/error.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace ovrane::engine {

struct HTTPStream {
    // Idle time-outs: no byte for this long fails the request.
    static constexpr std::chrono::seconds serverCallIdle{60};
    static constexpr std::chrono::seconds healthProbeIdle{5};
    // The longest a whole request may take.
    static constexpr std::chrono::seconds resourceLimit{3600};
    // Bytes of one response body, streamed or not. A reply of the longest
    // allowed answer (a few thousand tokens, each an SSE event of some hundred
    // bytes) or an embedding (a few thousand numbers) stays far below it; a
    // broken server cannot fill memory.
    static constexpr std::int64_t maxBodyBytes = 64 << 20;
    // Bytes kept of a body whose status is not 200 (the description shows 300
    // characters of it); the transfer ends there.
    static constexpr size_t maxErrorBodyBytes = 1 << 20;
    // A streamed line longer than this (one SSE event carries one piece of a
    // reply) is not read as a line: see LlamaConversation.
    static constexpr size_t maxLineBytes = 1 << 20;

    struct Request {
        std::string url;
        std::string method = "POST";  // "GET" or "POST"
        // Sent with "Content-Type: application/json" when present.
        std::optional<std::string> json;
        std::chrono::milliseconds idle = serverCallIdle;
    };

    // The request failed on its way (connection, time-out, cut body, size cap,
    // refused address). The description is the transfer's own English text.
    class TransportError : public text::Error {
    public:
        TransportError(sys::http::Outcome outcome, std::string detail) : text::Error(std::move(detail)), outcome_(outcome) {}
        sys::http::Outcome outcome() const { return outcome_; }

    private:
        sys::http::Outcome outcome_;
    };

    using Chunks = sys::AsyncStream<std::string>;

    // The body of a status-200 response in the pieces the transport delivers.
    static Chunks chunks(const Request& request);
    // The whole body of a status-200 response. A triggered `stop` ends the
    // transfer and gives the bytes received so far, without an error.
    static std::string body(const Request& request, std::stop_token stop = {});
    // Appends `chunk` to `buffer` and takes every complete line off it: the
    // payload of each line that starts with "data:" (the rest of the line,
    // white space trimmed at both ends, the line's CR dropped, invalid UTF-8
    // replaced), in order. Other lines are skipped; an incomplete last line
    // stays in the buffer.
    static std::vector<std::string> dataLines(std::string& buffer, std::string_view chunk);
};

// `base` joined with one relative path, with exactly one slash between.
std::string joinURL(std::string_view base, std::string_view path);

}  // namespace ovrane::engine
