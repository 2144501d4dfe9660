/*
 * Makes GET and POST requests through libcurl and follows redirects itself, so that each new
 * address is checked before it is contacted. transfer validates the request and then loops:
 * policyBreach judges the address, runHop makes one exchange on fresh handles, and resolve turns a
 * redirect's target into the next address. During curl_multi_perform libcurl calls the two
 * callbacks, which hand the data to the Hop; it feeds the receiver and records why it stopped.
 * runHop finally combines the Hop's state, its own cancel and stall flags and libcurl's code into
 * a Result.
 */
#include "ovrane/kit/system/http_transfer.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>

#include "ovrane/kit/text/text.h"

namespace ovrane::sys::http {

namespace {

using Clock = std::chrono::steady_clock;

// CURLE_OK also ends in other, which is what runHop gets when its loop breaks off without a
// finished message.
Breakage breakageOf(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return Breakage::resolve;
    case CURLE_COULDNT_CONNECT:
        return Breakage::connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return Breakage::tls;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        return Breakage::cut;
    case CURLE_OPERATION_TIMEDOUT:
        return Breakage::timeout;
    default:
        return Breakage::other;
    }
}

void globalInit() {
    // A function-local static is initialized once, and concurrent callers wait for it, so later
    // transfers do not call curl_global_init again.
    static const bool ready = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    (void)ready;
}

// Changes ASCII letters only and ignores the locale, so header names, schemes and hosts compare
// the same everywhere.
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // Header lines arrive with their line ending, so CR and LF go as well; the blank line that
    // closes a head becomes empty this way.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// libcurl allocates the text, so it is copied and then given back with curl_free.
std::optional<std::string> urlPart(CURLU* u, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(u, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
}

struct Parsed {
    std::string scheme;
    bool loopback = false;
};

// Uses libcurl's own URL parser, so the checks and the library that makes the request read the
// scheme and host alike.
std::optional<Parsed> parse(std::string_view url) {
    Url u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto scheme = urlPart(u.get(), CURLUPART_SCHEME);
    auto host = urlPart(u.get(), CURLUPART_HOST);
    if (!scheme || !host) return std::nullopt;
    Parsed p{lower(*scheme), false};
    std::string h = lower(*host);
    // inet_pton takes no brackets: "[::1]" has to become "::1" first.
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    in_addr v4{};
    in6_addr v6{};
    if (h == "localhost") p.loopback = true;  // libcurl resolves it to loopback itself
    else if (inet_pton(AF_INET, h.c_str(), &v4) == 1) p.loopback = (ntohl(v4.s_addr) >> 24) == 127;
    else if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) p.loopback = IN6_IS_ADDR_LOOPBACK(&v6);
    return p;
}

// Why the address may not be used, or none.
std::optional<std::string> policyBreach(const Request& request, std::string_view url) {
    auto p = parse(url);
    if (!p) return "not a valid address: " + std::string(url);
    if (p->scheme == "https") return std::nullopt;
    // Plain http needs both the request's permission and a loopback host; one without the other is
    // refused below.
    if (p->scheme == "http" && request.allowLoopbackHttp && p->loopback) return std::nullopt;
    return "only https addresses are allowed: " + std::string(url);
}

// Setting a URL on a handle that already holds one resolves it against the old one: a base path of
// /a/b and the location "c" give /a/c, while an absolute location replaces the base.
std::optional<std::string> resolve(std::string_view base, std::string_view location) {
    Url u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(base).c_str(), 0) != CURLUE_OK ||
        curl_url_set(u.get(), CURLUPART_URL, std::string(location).c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    return urlPart(u.get(), CURLUPART_URL);
}

// 300 and 304 are left out, as neither tells the client to fetch another address by itself.
bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request/response exchange (one hop of a redirect chain).
struct Hop {
    // The Hop keeps references, so the request and receiver must outlive it; runHop holds it on
    // the stack for one exchange.
    Hop(const Request& r, const Receiver& rc) : request(r), receiver(rc) {}
    const Request& request;
    const Receiver& receiver;
    bool followRedirects = false;
    CURL* easy = nullptr;
    ResponseHead head;
    bool headDone = false;
    std::optional<std::string> location;  // set when this hop is a redirect to follow
    std::int64_t bodyBytes = 0;
    std::optional<Outcome> stopped;  // aborted or tooLarge, set by a callback
    // Refreshed by each header line and body piece; runHop measures the stall time-out from here.
    Clock::time_point lastByte = Clock::now();

    // libcurl passes one complete header line per call. Returning anything but its length makes
    // libcurl end the transfer with a write error, which is how the 0 returns below stop it.
    size_t onHeader(std::string_view line) {
        lastByte = Clock::now();
        if (line.starts_with("HTTP/")) {  // a new response (after 1xx): start over
            head.headers.clear();
            return line.size();
        }
        if (trim(line).empty()) {
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            head.status = status;
            // An interim response is not the answer: headDone stays false and the receiver is not
            // asked until the final head is in.
            if (status >= 100 && status < 200) return line.size();
            if (followRedirects && isRedirect(status)) {
                // A redirect status without a Location header falls through and reaches the
                // receiver like an ordinary response.
                if (auto where = head.header("location")) {
                    location = *where;
                    return 0;  // the redirect's body is of no use: stop here
                }
            }
            headDone = true;
            if (receiver.onHead && !receiver.onHead(head)) {
                stopped = Outcome::aborted;
                return 0;
            }
            return line.size();
        }
        auto colon = line.find(':');
        if (colon != std::string_view::npos)
            head.headers.emplace_back(lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
        return line.size();
    }

    size_t onBody(std::string_view piece) {
        lastByte = Clock::now();
        if (!headDone) return 0;
        // Subtracting instead of adding keeps the sum from overflowing. With a limit of 100 and 90
        // bytes taken, a piece of 11 is refused whole and bodyBytes stays at 90.
        if (static_cast<std::int64_t>(piece.size()) > request.maxBodyBytes - bodyBytes) {
            stopped = Outcome::tooLarge;
            return 0;
        }
        // Counted before the receiver sees it, so bodyBytes includes a piece that the receiver
        // then refuses.
        bodyBytes += static_cast<std::int64_t>(piece.size());
        if (receiver.onBody && !receiver.onBody(piece)) {
            stopped = Outcome::aborted;
            return 0;
        }
        return piece.size();
    }
};

// libcurl calls plain functions; user is the Hop that runHop set as the header data.
size_t headerCallback(char* data, size_t size, size_t count, void* user) {
    return static_cast<Hop*>(user)->onHeader(std::string_view(data, size * count));
}

size_t writeCallback(char* data, size_t size, size_t count, void* user) {
    return static_cast<Hop*>(user)->onBody(std::string_view(data, size * count));
}

struct EasyDeleter {
    void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// A line break inside a header name or value would begin another header line in the request.
bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// long has 32 bits on some platforms, so the value is capped at the largest signed 32-bit number,
// about 24.8 days; a negative duration, such as a deadline already passed, becomes 0.
long clampMs(std::chrono::milliseconds d) {
    return static_cast<long>(std::clamp<std::int64_t>(d.count(), 0, 0x7fffffff));
}

// Runs one hop; `deadline` is the overall time-out, if any.
Result runHop(const Request& request, const Receiver& receiver, const std::string& url, bool follow,
              std::optional<Clock::time_point> deadline, std::stop_token stop, std::optional<std::string>& next) {
    Result result;
    result.url = url;
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) {
        result.detail = "could not set up the transfer";
        return result;
    }
    Hop hop(request, receiver);
    hop.followRedirects = follow;
    hop.easy = easy.get();
    char errors[CURL_ERROR_SIZE] = {};

    std::unique_ptr<curl_slist, ListDeleter> headers;
    auto addHeader = [&](const std::string& line) {
        // The returned list still contains the old nodes, so ownership is released before the
        // reset; a reset alone would free nodes that are in use.
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown) {
            (void)headers.release();
            headers.reset(grown);
        }
    };
    // A rangeFrom of 500 sends "bytes=500-", from byte 500 to the end. An offset of 0 sends no
    // range, since it would ask for the whole body anyway.
    if (request.rangeFrom && *request.rangeFrom > 0) addHeader("Range: bytes=" + std::to_string(*request.rangeFrom) + "-");
    // A header without a value removes the one libcurl would add itself, so a larger body is sent
    // without waiting for a 100 reply.
    if (request.method == "POST") addHeader("Expect:");
    for (const auto& [name, value] : request.headers) addHeader(name + ": " + value);

    auto parsed = parse(url);
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    // libcurl enforces the protocol rule a second time, on top of policyBreach in transfer.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, request.allowLoopbackHttp && parsed && parsed->loopback ? "http,https" : "https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its time-outs, which is unsuitable in a program with
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errors);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, headerCallback);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, writeCallback);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &hop);
    // Otherwise a proxy's reply to CONNECT would reach onHeader and be taken for the server's
    // head.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // 0 would select libcurl's default connect time-out, so the least value passed is 1 ms.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, clampMs(request.connectTimeout)));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    // A loopback server is reached directly whatever the proxy variables say;
    // everything else honours them (libcurl reads https_proxy, no_proxy, ...).
    if (parsed && parsed->loopback) curl_easy_setopt(e, CURLOPT_PROXY, "");
    if (request.method == "POST") {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        // The explicit size lets the body hold zero bytes. POSTFIELDS stores only the pointer, so
        // request.body must stay unchanged until the transfer ends.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
    } else {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    if (deadline) {
        // Hops share one time budget: with 30 s in total and 10 s used by earlier hops, this one
        // gets 20 s. A deadline already passed is sent as 1 ms, because 0 would mean no limit.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, std::max(1L, clampMs(left)));
    }

    curl_multi_add_handle(multi.get(), e);
    bool stalled = false;
    bool cancelled = false;
    {
        CURLM* m = multi.get();
        // curl_multi_wakeup may be called from another thread, so a stop request interrupts the
        // poll at once. The inner block destroys this callback, waiting for one that is running,
        // before the multi handle is cleaned up.
        std::stop_callback wake(stop, [m] { curl_multi_wakeup(m); });
        hop.lastByte = Clock::now();
        for (;;) {
            int running = 0;
            if (curl_multi_perform(m, &running) != CURLM_OK) break;
            // Checked before running, so a stop request wins even when the transfer has just
            // finished.
            if (stop.stop_requested()) {
                cancelled = true;
                break;
            }
            if (running == 0) break;
            long waitMs = 1000;
            if (request.stallTimeout.count() > 0) {
                auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - hop.lastByte);
                if (idle >= request.stallTimeout) {
                    stalled = true;
                    break;
                }
                // With a stall time-out of 5000 ms and 4700 ms idle, the poll waits at most 301
                // ms. The extra millisecond makes up for the rounding down of idle, so the loop
                // does not wake just short of the limit.
                waitMs = std::min(waitMs, clampMs(request.stallTimeout - idle) + 1);
            }
            curl_multi_poll(m, nullptr, 0, static_cast<int>(waitMs), nullptr);
        }
    }
    CURLcode code = CURLE_OK;
    bool done = false;
    int queued = 0;
    // The transfer's own result comes through this queue. It is copied out here because a message
    // does not survive curl_multi_remove_handle.
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
        if (msg->msg == CURLMSG_DONE) {
            code = msg->data.result;
            done = true;
        }
    }
    curl_multi_remove_handle(multi.get(), e);
    // Dropping the handles closes the connection: a cancelled transfer is seen
    // by the server as the client going away.

    result.head = hop.head;
    result.bodyBytes = hop.bodyBytes;
    // onHeader stopped the redirect by returning 0, so libcurl reports a write error for it;
    // location must be examined before the code.
    if (hop.location && !cancelled && !stalled) {
        next = hop.location;
        result.outcome = Outcome::completed;
        return result;
    }
    if (cancelled) {
        // Cancelling comes first, then a stop by a callback, since that also leaves an error code
        // which says nothing about the real cause.
        result.outcome = Outcome::cancelled;
    } else if (hop.stopped) {
        result.outcome = *hop.stopped;
        result.detail = *hop.stopped == Outcome::tooLarge ? "the response is larger than allowed"
                                                            : "stopped by the receiver";
    } else if (stalled) {
        result.outcome = Outcome::timedOut;
        result.breakage = Breakage::timeout;
        result.detail = "no data for " + std::to_string(request.stallTimeout.count()) + " ms";
    } else if (done && code == CURLE_OK) {
        result.outcome = Outcome::completed;
    } else {
        // The connect time-out and the overall one both arrive as this code; the stall time-out
        // has its own branch above.
        result.outcome = code == CURLE_OPERATION_TIMEDOUT ? Outcome::timedOut : Outcome::failed;
        result.breakage = breakageOf(code);
        result.detail = errors[0] != '\0' ? std::string(errors) : std::string(curl_easy_strerror(code));
    }
    // Without a final head the status is reported as 0, not as, say, the 100 that an interim
    // response left behind.
    if (result.outcome != Outcome::completed) result.head.status = hop.headDone ? hop.head.status : 0;
    return result;
}

}  // namespace

// onHeader stores names in lower case, so only the wanted name is lowered here. Of several headers
// with the same name the first is returned.
std::optional<std::string> ResponseHead::header(std::string_view name) const {
    std::string key = lower(name);
    for (const auto& [n, v] : headers)
        if (n == key) return v;
    return std::nullopt;
}

std::optional<std::int64_t> ResponseHead::contentRangeStart() const {
    auto value = header("content-range");
    if (!value) return std::nullopt;
    std::string_view v = *value;
    if (!v.starts_with("bytes ")) return std::nullopt;
    v.remove_prefix(6);
    v = trim(v);
    std::int64_t first = 0, last = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), first);
    // The end is tested before the character is read, because the value may stop right after the
    // number.
    if (ec != std::errc{} || p == v.data() + v.size() || *p != '-') return std::nullopt;
    const char* q = p + 1;
    auto [p2, ec2] = std::from_chars(q, v.data() + v.size(), last);
    if (ec2 != std::errc{} || p2 == v.data() + v.size() || *p2 != '/' || last < first) return std::nullopt;
    return first;
}

// Goes by the address alone, not by whether a request would permit plain http to it.
bool isLoopbackAddress(std::string_view url) {
    auto p = parse(url);
    return p && (p->scheme == "http" || p->scheme == "https") && p->loopback;
}

std::string joinUrl(std::string_view base, std::string_view path) {
    std::string url(text::trimIf(base, [](char32_t c) { return c == U'/'; }));
    url += '/';
    // path is appended as it stands: nothing is escaped, and a leading slash in it would follow
    // the one just added.
    url += path;
    return url;
}

Result transfer(const Request& request, const Receiver& receiver, std::stop_token stop) {
    globalInit();
    Result result;
    result.url = request.url;
    if (request.method != "GET" && request.method != "POST") {
        result.outcome = Outcome::refused;
        result.detail = "unsupported method " + request.method;
        return result;
    }
    for (const auto& [name, value] : request.headers) {
        // A colon would end the name early and make the rest of it part of the value.
        if (name.empty() || hasLineBreak(name) || hasLineBreak(value) || name.find(':') != std::string::npos) {
            result.outcome = Outcome::refused;
            result.detail = "malformed header " + name;
            return result;
        }
    }
    std::optional<Clock::time_point> deadline;
    // Fixed once, before the first hop, so that redirects cannot extend it; a total of zero or
    // less sets no limit.
    if (request.totalTimeout.count() > 0) deadline = Clock::now() + request.totalTimeout;
    // A POST is not repeated at another address: its redirect response goes to the receiver as it
    // is, as does a GET's when maxRedirects is 0.
    const bool follow = request.method == "GET" && request.maxRedirects > 0;
    std::string url = request.url;
    for (int hops = 0;; ++hops) {
        if (auto breach = policyBreach(request, url)) {
            result.outcome = Outcome::refused;
            result.detail = *breach;
            result.url = url;
            result.head = {};
            return result;
        }
        if (stop.stop_requested()) {
            result.outcome = Outcome::cancelled;
            return result;
        }
        std::optional<std::string> next;
        // Each hop replaces the whole result, so the URL, head and byte count returned belong to
        // the last exchange.
        result = runHop(request, receiver, url, follow, deadline, stop, next);
        if (!next) return result;
        // With maxRedirects 2, hops 0 and 1 may redirect and a redirect from hop 2 fails, so at
        // most three requests are made.
        if (hops >= request.maxRedirects) {
            result.outcome = Outcome::failed;
            result.breakage = Breakage::other;
            result.detail = "too many redirects";
            result.head = {};
            return result;
        }
        auto resolved = resolve(url, *next);
        if (!resolved) {
            result.outcome = Outcome::refused;
            result.detail = "not a valid redirect: " + *next;
            result.head = {};
            return result;
        }
        // The new address passes policyBreach at the top of the loop, so an https server cannot
        // send the client on to plain http at another machine.
        url = *resolved;
    }
}

}  // namespace ovrane::sys::http
