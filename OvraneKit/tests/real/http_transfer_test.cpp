// The HTTP transfer policy against a real loopback server (python3's
// http.server) and real libcurl.
#include "ovrane/kit/system/http_transfer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

#include "http_test_server.h"
#include "test_support.h"

namespace ovrane::sys::http {
namespace {

using ovrane::testing::HttpTestServer;
using ovrane::testing::ScopedEnv;
using ovrane::testing::TempDir;
using namespace std::chrono_literals;

// Gathers what one transfer delivers. The callbacks capture this object's address, so it must
// outlive the transfer and stay in place meanwhile. Nothing clears body or pieces between uses, so
// give each transfer its own Collected or the bodies run together.
struct Collected {
    std::string body;
    int pieces = 0;
    ResponseHead head;
    Receiver receiver() {
        // Returning true lets the transfer go on; a head callback that returns false ends it as
        // aborted, as StallCutAndReceiverStop checks.
        return {[this](const ResponseHead& h) {
                    head = h;
                    return true;
                },
                [this](std::string_view piece) {
                    body.append(piece);
                    ++pieces;
                    return true;
                }};
    }
};

// The test server speaks plain http, which the policy refuses without this switch, so a request to
// it that is meant to get through needs the flag set here.
Request loopback(std::string url) {
    Request r;
    r.url = std::move(url);
    r.allowLoopbackHttp = true;
    return r;
}

// Parses the log afresh on each call. The result is a snapshot: requests made afterwards do not
// show up in it.
nlohmann::json log(HttpTestServer& server) { return nlohmann::json::parse(server.log()); }

class HttpTransferTest : public ::testing::Test {
protected:
    // Proxy variables of the machine must not change what these tests see.
    ScopedEnv noHttpProxy{"http_proxy", std::nullopt}, noHttpsProxy{"https_proxy", std::nullopt},
        noHttpsProxyUpper{"HTTPS_PROXY", std::nullopt}, noAllProxy{"all_proxy", std::nullopt},
        noAllProxyUpper{"ALL_PROXY", std::nullopt}, noNoProxy{"no_proxy", std::nullopt},
        noNoProxyUpper{"NO_PROXY", std::nullopt};
    // Declared before the server because the server is built from its path. Members are destroyed
    // in reverse order, so the server also goes before the directory it was given.
    TempDir dir;
    HttpTestServer server{dir.path()};
};

TEST_F(HttpTransferTest, GetDeliversStatusHeadersAndBody) {
    dir.write("a/file.txt", "hello over loopback");
    Collected c;
    Request r = loopback(server.url("/a/file.txt"));
    r.headers = {{"User-Agent", "OVRANE"}};
    Result result = transfer(r, c.receiver());
    EXPECT_EQ(result.outcome, Outcome::completed) << result.detail;
    EXPECT_EQ(result.head.status, 200);
    // The text is 5 + 1 + 4 + 1 + 8 = 19 bytes, so the announced length, the delivered body and
    // the counted bytes must all agree.
    EXPECT_EQ(c.head.header("Content-Length"), "19");
    EXPECT_EQ(c.body, "hello over loopback");
    EXPECT_EQ(result.bodyBytes, 19);
    auto entries = log(server);
    // Exactly one entry: the transfer made a single request, without a probe or a retry.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["ua"], "OVRANE");
    // The request set no range, so none may be added on the way.
    EXPECT_TRUE(entries[0]["range"].is_null());

    // An error status is a completed transfer that carries the status.
    Collected missing;
    Result notFound = transfer(loopback(server.url("/nothing")), missing.receiver());
    EXPECT_EQ(notFound.outcome, Outcome::completed);
    EXPECT_EQ(notFound.head.status, 404);
}

TEST_F(HttpTransferTest, AddressPolicy) {
    dir.write("f", "x");
    struct Case {
        std::string url;
        bool allowLoopbackHttp;
        Outcome outcome;
    } cases[] = {
        {server.url("/f"), true, Outcome::completed},
        {"http://localhost:" + std::to_string(server.port()) + "/f", true, Outcome::completed},
        {server.url("/f"), false, Outcome::refused},  // plain http needs the loopback switch
        {"http://example.invalid/f", true, Outcome::refused},
        {"http://10.0.0.1/f", true, Outcome::refused},
        {"ftp://127.0.0.1/f", true, Outcome::refused},
        {"file:///etc/passwd", true, Outcome::refused},
        {"not an address", true, Outcome::refused},
        {"", true, Outcome::refused},
    };
    for (const auto& c : cases) {
        // Empties the log so that the check below sees only what this case sent.
        server.reset();
        Request r;
        r.url = c.url;
        r.allowLoopbackHttp = c.allowLoopbackHttp;
        r.connectTimeout = 2s;
        Collected got;
        Result result = transfer(r, got.receiver());
        EXPECT_EQ(result.outcome, c.outcome) << c.url << ": " << result.detail;
        // A refusal has to come before any connection. The empty log tells most for the server's
        // own URL without the switch, the one refused address here that would really reach the
        // server.
        if (c.outcome == Outcome::refused) {
            EXPECT_TRUE(log(server).empty()) << c.url;
            EXPECT_FALSE(result.detail.empty());
        }
    }
    // Headers cannot smuggle a line break into the request.
    Request bad = loopback(server.url("/f"));
    bad.headers = {{"X-A", "1\r\nX-B: 2"}};
    Collected got;
    EXPECT_EQ(transfer(bad, got.receiver()).outcome, Outcome::refused);
}

TEST_F(HttpTransferTest, RedirectsAreFollowedUnderThePolicyAndBounded) {
    dir.write("target", "arrived");
    // The chain is /r1 to /r2 to /target, two hops. The first target is a bare path and the second
    // a full URL, so both forms have to be resolved.
    server.setMode(R"({"path": "/r1", "mode": "redirect", "to": "/r2"})");
    server.setMode(R"({"path": "/r2", "mode": "redirect", "to": ")" + server.url("/target") + R"("})");
    server.setMode(R"({"path": "/out", "mode": "redirect", "to": "http://example.invalid/target"})");

    Collected ok;
    Result followed = transfer(loopback(server.url("/r1")), ok.receiver());
    EXPECT_EQ(followed.outcome, Outcome::completed) << followed.detail;
    EXPECT_EQ(followed.head.status, 200);
    EXPECT_EQ(ok.body, "arrived");
    // The result names the address that answered last, not the one asked for.
    EXPECT_EQ(followed.url, server.url("/target"));

    Request bounded = loopback(server.url("/r1"));
    // One redirect covers /r1 to /r2; the second hop, to /target, goes over the limit. The outcome
    // is failed rather than a completed redirect response, and the receiver gets no body.
    bounded.maxRedirects = 1;
    Collected none;
    Result tooMany = transfer(bounded, none.receiver());
    EXPECT_EQ(tooMany.outcome, Outcome::failed);
    EXPECT_EQ(none.body, "");

    // A hop to plain http off the loopback host is refused before it is made.
    Collected out;
    Result leaving = transfer(loopback(server.url("/out")), out.receiver());
    EXPECT_EQ(leaving.outcome, Outcome::refused);
    // For a refused hop the url is the address that was turned down, which tells the caller where
    // the redirect led.
    EXPECT_EQ(leaving.url, "http://example.invalid/target");

    // A POST gets the redirect itself as its answer.
    Request post = loopback(server.url("/r1"));
    post.method = "POST";
    Collected posted;
    Result direct = transfer(post, posted.receiver());
    EXPECT_EQ(direct.outcome, Outcome::completed);
    EXPECT_EQ(direct.head.status, 404);  // the server has no POST handler for /r1
}

TEST_F(HttpTransferTest, BodyCapStopsTheTransfer) {
    // The cap has to hold for both forms of the query, with the same outcome.
    for (std::string query : {"/big?n=300000", "/big?n=300000&nolength=1"}) {
        Request r = loopback(server.url(query));
        r.maxBodyBytes = 100000;
        Collected c;
        Result result = transfer(r, c.receiver());
        EXPECT_EQ(result.outcome, Outcome::tooLarge) << query;
        // An upper bound, not an exact size: how much arrives before the stop depends on how the
        // data is split. Whatever that is, bodyBytes must equal what the receiver was given.
        EXPECT_LE(c.body.size(), 100000u) << query;
        EXPECT_EQ(result.bodyBytes, static_cast<std::int64_t>(c.body.size()));
    }
    // The cap is inclusive: a body of exactly 100000 bytes still completes and arrives whole.
    Request exact = loopback(server.url("/big?n=100000"));
    exact.maxBodyBytes = 100000;
    Collected c;
    EXPECT_EQ(transfer(exact, c.receiver()).outcome, Outcome::completed);
    EXPECT_EQ(c.body.size(), 100000u);
}

TEST_F(HttpTransferTest, StallCutAndReceiverStop) {
    dir.write("slow", std::string(1000, 's'));
    dir.write("cut", std::string(1000, 'c'));
    server.setMode(R"({"path": "/slow", "mode": "stall", "n": 10})");
    server.setMode(R"({"path": "/cut", "mode": "cut", "n": 100})");

    Request stall = loopback(server.url("/slow"));
    // The stall limit is kept short so that the test spends only about 300 ms on the silence after
    // the first 10 bytes.
    stall.stallTimeout = 300ms;
    Collected s;
    Result stalled = transfer(stall, s.receiver());
    EXPECT_EQ(stalled.outcome, Outcome::timedOut);
    // Bytes that came before the timeout have already been handed over; a caller cannot take a
    // delivered body as proof of success and must look at the outcome.
    EXPECT_EQ(s.body, std::string(10, 's'));

    Collected cc;
    Result cut = transfer(loopback(server.url("/cut")), cc.receiver());
    EXPECT_EQ(cut.outcome, Outcome::failed);
    // The head arrived with status 200 before the connection broke, so status alone does not mean
    // the body is whole: only 100 of the 1000 bytes came.
    EXPECT_EQ(cut.head.status, 200);
    EXPECT_EQ(cc.body, std::string(100, 'c'));
    EXPECT_FALSE(cut.detail.empty());

    // The body callback can stay empty because the head callback ends the transfer before any body
    // is due.
    Receiver refuse{[](const ResponseHead&) { return false; }, {}};
    EXPECT_EQ(transfer(loopback(server.url("/cut")), refuse).outcome, Outcome::aborted);
}

TEST_F(HttpTransferTest, PostStreamsPiecesAndCancellationClosesTheConnection) {
    Request echo = loopback(server.url("/echo"));
    echo.method = "POST";
    echo.body = R"({"model":"m","stream":true,"text":"한국어 \u0000"})";
    echo.headers = {{"Content-Type", "application/json"}};
    Collected e;
    ASSERT_EQ(transfer(echo, e.receiver()).outcome, Outcome::completed);
    auto echoed = nlohmann::json::parse(e.body);
    EXPECT_EQ(echoed["body"], echo.body);
    EXPECT_EQ(echoed["headers"]["content-type"], "application/json");
    // libcurl can add "Expect: 100-continue" to a POST and then wait for the server's go-ahead;
    // that header must not go out.
    EXPECT_FALSE(echoed["headers"].contains("expect"));

    Request sse = loopback(server.url("/sse?n=5&ms=60"));
    sse.method = "POST";
    Collected whole;
    ASSERT_EQ(transfer(sse, whole.receiver()).outcome, Outcome::completed);
    EXPECT_EQ(whole.body, "data: 0\n\ndata: 1\n\ndata: 2\n\ndata: 3\n\ndata: 4\n\n: end\n\n");
    // Fewer pieces than the five events are allowed, since neighbouring events may arrive in one
    // read.
    EXPECT_GE(whole.pieces, 3);  // delivered as the events come, not at the end

    // Stop from another thread once the first event is in; the long stream is
    // left at once and the server notices the client is gone.
    server.reset();
    Request endless = loopback(server.url("/sse?n=400&ms=50"));
    endless.method = "POST";
    std::stop_source stop;
    // Atomic because the receiver sets it while the canceller thread polls it.
    std::atomic<bool> first{false};
    // The empty head callback is accepted, and the transfer goes straight on to the body.
    Receiver r{{}, [&](std::string_view) {
                   first = true;
                   return true;
               }};
    std::thread canceller([&] {
        while (!first) std::this_thread::sleep_for(5ms);
        stop.request_stop();
    });
    Result cancelled = transfer(endless, r, stop.get_token());
    // Joined before the checks, so the thread is done with first and stop, which it holds by
    // reference.
    canceller.join();
    EXPECT_EQ(cancelled.outcome, Outcome::cancelled);
    bool seen = false;
    // The server may notice the closed connection only on a later write, so the log is polled up
    // to 100 times with 50 ms pauses, about 5 seconds.
    for (int i = 0; i < 100 && !seen; ++i) {
        for (const auto& entry : log(server))
            if (entry.value("event", "") == "disconnected") seen = true;
        if (!seen) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(seen) << server.log();

    // A token stopped before the start sends nothing.
    server.reset();
    Collected never;
    // A stop request cannot be taken back, so the same source still yields a stopped token. The
    // request itself is the one that completed above, which leaves the token as the only reason
    // for the outcome.
    EXPECT_EQ(transfer(sse, never.receiver(), stop.get_token()).outcome, Outcome::cancelled);
    EXPECT_TRUE(log(server).empty());
}

TEST_F(HttpTransferTest, ProxiesAreHonouredButNeverForLoopback) {
    dir.write("f", "direct");
    // A dead proxy for everything: loopback still goes direct.
    {
        ScopedEnv a{"http_proxy", "http://127.0.0.1:9"}, b{"https_proxy", "http://127.0.0.1:9"},
            c{"all_proxy", "http://127.0.0.1:9"};
        Collected got;
        Result result = transfer(loopback(server.url("/f")), got.receiver());
        EXPECT_EQ(result.outcome, Outcome::completed) << result.detail;
        EXPECT_EQ(got.body, "direct");
    }
    // The test server as the https proxy: the request for another host goes to
    // it as a CONNECT (which it refuses).
    server.reset();
    ScopedEnv proxy{"https_proxy", server.base()};
    Request r;
    // Names under .invalid never resolve, so this request can show up in the log only by way of
    // the proxy. It needs no loopback switch, as it is https.
    r.url = "https://example.invalid/x";
    Collected got;
    Result result = transfer(r, got.receiver());
    EXPECT_EQ(result.outcome, Outcome::failed);
    auto entries = log(server);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["method"], "CONNECT");
    // CONNECT carries host and port instead of a path; 443 comes from the https scheme, as the URL
    // names no port.
    EXPECT_EQ(entries[0]["path"], "example.invalid:443");
}

TEST(HttpHead, ContentRangeStart) {
    struct Case {
        std::optional<std::string> value;
        std::optional<std::int64_t> start;
    } cases[] = {
        {"bytes 100-199/200", 100},
        {"bytes 0-0/1", 0},
        {"bytes 5-9/*", 5},
        {"  bytes 7-9/10", std::nullopt},  // values are trimmed on arrival, not here
        {"bytes */200", std::nullopt},
        {"bytes 9-5/10", std::nullopt},
        {"bytes 1-", std::nullopt},
        {"items 1-2/3", std::nullopt},
        {"bytes 99999999999999999999-1/2", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        ResponseHead head;
        head.status = 206;
        if (c.value) head.headers = {{"content-range", *c.value}};
        EXPECT_EQ(head.contentRangeStart(), c.start) << c.value.value_or("(none)");
    }
}

TEST(HttpPolicy, LoopbackAddresses) {
    struct Case {
        const char* url;
        bool loopback;
    } cases[] = {
        {"http://127.0.0.1:8080/x", true},  {"https://127.4.5.6/", true},  {"http://[::1]:80/", true},
        {"http://LOCALHOST/", true},        {"http://128.0.0.1/", false},  {"http://127.0.0.1.example/", false},
        {"http://example.invalid/", false}, {"ftp://127.0.0.1/", false},   {"garbage", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isLoopbackAddress(c.url), c.loopback) << c.url;
}

}  // namespace
}  // namespace ovrane::sys::http
