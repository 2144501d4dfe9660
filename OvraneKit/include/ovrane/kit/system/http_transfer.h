// One HTTP request over libcurl under the system's network policy. Every
// download and the local inference-server client go through here, so the policy
// lives in one place:
// - https only; plain http only to a loopback host, and only when the request
//   allows it (the local inference server, and tests);
// - proxies from the environment are honoured, never for a loopback host;
// - redirects are followed by hand, each hop checked against the same policy,
//   up to a small bound (GET only);
// - a connect time-out, a stall time-out (no byte received for that long) and an
//   optional overall time-out;
// - a cap on the response body, checked as the bytes arrive;
// - cancellation through a stop token, noticed at once: the connection is closed,
//   so the server sees the client leave.
//
// Threads: `transfer` blocks the calling thread and runs the receiver's
// callbacks on it; nothing is shared between calls, so any number of transfers
// may run at once on different threads. The stop token may be triggered from
// any thread. Failures are outcomes of the result; nothing here throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovrane::sys::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string url;
    std::string method = "GET";  // "GET" or "POST"
    Headers headers;             // sent as given, after the ones the request implies
    std::string body;            // the POST body; its length is sent, never "Expect: 100-continue"
    // Adds "Range: bytes=N-" (an open-ended range) when set and greater than 0.
    std::optional<std::int64_t> rangeFrom;
    // Plain http to 127.0.0.0/8, [::1] or localhost. Nothing else ever goes
    // out unencrypted.
    bool allowLoopbackHttp = false;
    // Redirects followed for GET; a further redirect fails the transfer. A POST
    // (or a request with 0 here) receives a redirect as its final response.
    int maxRedirects = 5;
    std::chrono::milliseconds connectTimeout{30'000};
    // No byte of the response for this long fails the transfer; 0 means none
    // (a streamed reply may legitimately pause for long).
    std::chrono::milliseconds stallTimeout{60'000};
    // The whole transfer, redirects included; 0 means none.
    std::chrono::milliseconds totalTimeout{0};
    // The most body bytes accepted from the final response; one more stops the
    // transfer with `Outcome::tooLarge`, so a server cannot fill memory or disk.
    std::int64_t maxBodyBytes = std::numeric_limits<std::int64_t>::max();
};

// The status line and headers of a response.
struct ResponseHead {
    long status = 0;  // 0: no response arrived
    Headers headers;  // names lower-cased, in arrival order

    // The first header of that name (any case), trimmed.
    std::optional<std::string> header(std::string_view name) const;
    // The first byte position of "Content-Range: bytes A-B/N" (or "A-B/*");
    // none when the header is absent or not of that form.
    std::optional<std::int64_t> contentRangeStart() const;
};

// Callbacks on the calling thread. Either may be empty. Returning false stops
// the transfer with `Outcome::aborted`. They run inside libcurl and must not
// throw.
struct Receiver {
    // Once, when the headers of the final response (after redirects) are in.
    std::function<bool(const ResponseHead&)> onHead;
    // Each piece of the body, in order, as it arrives.
    std::function<bool(std::string_view)> onBody;
};

enum class Outcome {
    completed,  // the whole response arrived (any status)
    cancelled,  // the stop token was triggered
    aborted,    // a receiver callback returned false
    tooLarge,   // the body passed `maxBodyBytes`
    timedOut,   // connect, stall or overall time-out
    refused,    // the address (or a redirect's) breaks the policy; nothing was sent there
    failed,     // any other transport failure (connection, TLS, cut body, ...)
};

// Which way a transfer broke (for `Outcome::failed` and `Outcome::timedOut`),
// so that callers can tell the user what to do without the transport's words.
enum class Breakage {
    none,
    resolve,  // the host name could not be looked up
    connect,  // no connection could be made
    tls,      // the secure connection could not be set up or verified
    cut,      // the connection broke while the response arrived
    timeout,  // no data for too long, or the overall limit passed
    other,
};

struct Result {
    Outcome outcome = Outcome::failed;
    Breakage breakage = Breakage::none;
    ResponseHead head;           // of the final response; status 0 when none arrived
    std::int64_t bodyBytes = 0;  // body bytes handed to the receiver
    std::string detail;          // English: why it failed; empty when completed
    std::string url;             // the address of the last hop
};

Result transfer(const Request& request, const Receiver& receiver, std::stop_token stop = {});

// Whether the address is plain http or https to a loopback host.
bool isLoopbackAddress(std::string_view url);

// A catalog's base address joined to a path below it: the base without
// leading or trailing slashes, one "/", then the path as given.
std::string joinUrl(std::string_view base, std::string_view path);

}  // namespace ovrane::sys::http
