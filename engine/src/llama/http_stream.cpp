/*
 * Carries HTTP requests to a llama server and reads its replies. Both chunks and body go through
 * run, which passes the bytes of a status-200 body to a callback and reports other statuses and
 * failed transfers as exceptions. chunks yields the pieces as they arrive, body joins them, and
 * dataLines cuts the payloads of "data:" lines out of such pieces, with a buffer the caller keeps
 * between calls.
 */
#include "ovrane/engine/llama/http_stream.h"

#include "ovrane/engine/llama/llama_error.h"
#include "ovrane/kit/text/text.h"

#include <algorithm>
#include <functional>

namespace ovrane::engine {
namespace {

sys::http::Request transferOf(const HTTPStream::Request& r) {
    sys::http::Request t;
    t.url = r.url;
    t.method = r.method;
    if (r.json) {
        t.body = *r.json;
        t.headers = {{"Content-Type", "application/json"}};
    }
    // The local server is reached over plain HTTP, which has to be allowed explicitly.
    t.allowLoopbackHttp = true;
    t.maxRedirects = 0;
    // The same idle limit covers connecting and each silence during the reply, while a long reply
    // that keeps moving is bounded by the total limit.
    t.connectTimeout = r.idle;
    t.stallTimeout = r.idle;
    t.totalTimeout = HTTPStream::resourceLimit;
    t.maxBodyBytes = HTTPStream::maxBodyBytes;
    return t;
}

// Runs one request: each piece of a status-200 body goes to `take` (false stops
// the transfer quietly: its reader is gone). Throws LlamaError::http or
// TransportError; returns normally at the end of the body or on a stop.
void run(const HTTPStream::Request& request, const std::function<bool(std::string_view)>& take,
         std::stop_token stop) {
    long status = 0;
    std::string errorBody;
    bool errorBodyFull = false;
    sys::http::Receiver receiver;
    receiver.onHead = [&](const sys::http::ResponseHead& head) {
        status = head.status;
        return true;
    };
    receiver.onBody = [&](std::string_view piece) {
        if (status == 200) return take(piece);
        // The error body stays below its limit between calls, because the transfer stops once it
        // is full, so room cannot wrap. If the limit were 10 with 8 bytes held, a piece of 5 would
        // add 2 and end the transfer.
        const size_t room = HTTPStream::maxErrorBodyBytes - errorBody.size();
        errorBody.append(piece.substr(0, room));
        errorBodyFull = piece.size() >= room;
        return !errorBodyFull;
    };
    const sys::http::Result result = sys::http::transfer(transferOf(request), receiver, stop);
    switch (result.outcome) {
    case sys::http::Outcome::completed:
        if (status == 200) return;
        throw LlamaError::http(static_cast<int>(status), text::toValidUtf8(errorBody));
    // A callback ended the transfer. If the error text was full, the HTTP error is still thrown;
    // otherwise the reader stopped taking pieces and the return is quiet.
    case sys::http::Outcome::aborted:
        if (errorBodyFull) throw LlamaError::http(static_cast<int>(status), text::toValidUtf8(errorBody));
        return;
    // A stop looks like a normal end, so a caller that needs the complete body must test its stop
    // token afterwards.
    case sys::http::Outcome::cancelled:
        return;
    case sys::http::Outcome::tooLarge:
    case sys::http::Outcome::timedOut:
    case sys::http::Outcome::refused:
    case sys::http::Outcome::failed:
        break;
    }
    throw HTTPStream::TransportError(result.outcome, result.detail);
}

}  // namespace

HTTPStream::Chunks HTTPStream::chunks(const Request& request) {
    return Chunks([request](const Chunks::Continuation& out) {
        run(request, [&out](std::string_view piece) { return out.yield(std::string(piece)); }, out.stopToken());
    });
}

std::string HTTPStream::body(const Request& request, std::stop_token stop) {
    std::string out;
    run(request,
        [&out](std::string_view piece) {
            out.append(piece);
            return true;
        },
        std::move(stop));
    return out;
}

// Returns the payloads of the lines completed by this chunk. A buffer of "data: a" and a chunk
// "b\ndata: c" give "ab" and leave "data: c" waiting.
std::vector<std::string> HTTPStream::dataLines(std::string& buffer, std::string_view chunk) {
    // The buffer holds no line feed between calls: only the new bytes are
    // searched, so a long line arriving in small chunks costs linear time.
    const size_t searched = buffer.size();
    buffer.append(chunk);
    std::vector<std::string> payloads;
    size_t start = 0;
    for (size_t lf; (lf = buffer.find('\n', std::max(start, searched))) != std::string::npos; start = lf + 1) {
        std::string_view line(buffer.data() + start, lf - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.starts_with("data:")) continue;
        // Converted only once the line is complete, since a character split over two chunks would
        // otherwise be replaced as invalid.
        const std::string value = text::toValidUtf8(line.substr(5));
        payloads.emplace_back(text::trimWhiteSpace(value));
    }
    buffer.erase(0, start);
    return payloads;
}

// Leaves exactly one slash at the joint: "base/" and "/health" give "base/health".
std::string joinURL(std::string_view base, std::string_view path) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return std::string(base) + "/" + std::string(path);
}

}  // namespace ovrane::engine
