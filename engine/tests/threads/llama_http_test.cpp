// The llama-server client over real sockets against a scripted loopback server:
// statuses and transport failures, cancellation reaching the server, the chat
// model's requests and replies (streamed in awkward pieces), the embedder. A
// proxy variable is set throughout: loopback requests must not go through it.
#include "ovrane/engine/llama/http_stream.h"
#include "ovrane/engine/llama/llama_embedder.h"
#include "ovrane/engine/llama/llama_error.h"
#include "ovrane/engine/llama/llama_server_model.h"

#include "../support/llama_stub.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace ovrane::engine::testing {
namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;

// gtest builds a new fixture for each test, so the stub's log starts empty. Members are destroyed
// in reverse order, so the stub goes before the environment is restored.
struct LlamaHttp : ::testing::Test {
    // A dead proxy: a request that used it would fail.
    ovrane::testing::ScopedEnv proxy{"http_proxy", "http://127.0.0.1:9"};
    // Set as well because a client may read either variable.
    ovrane::testing::ScopedEnv allProxy{"ALL_PROXY", "http://127.0.0.1:9"};
    // Cleared because an inherited no_proxy that lists loopback would let a client that honours
    // proxies pass these tests.
    ovrane::testing::ScopedEnv noProxy{"no_proxy", std::nullopt};
    LlamaStub stub;

    // The default body is a valid empty JSON object, for tests that care only about the reply.
    HTTPStream::Request post(const std::string& path, std::string body = "{}") {
        HTTPStream::Request r;
        r.url = stub.base() + path;
        r.json = std::move(body);
        return r;
    }
    // The requests the stub received, in order (its events left out).
    json requests() {
        // The stub logs requests and events in one list; only requests have a "method" member, so
        // that member tells them apart.
        json out = json::array();
        for (const json& e : stub.log())
            if (e.contains("method")) out.push_back(e);
        return out;
    }
    // Waits until the stub logged the event for the path.
    bool sawEvent(const std::string& event, const std::string& path) {
        // The server notices a closed connection some time after the client closes it, so the log
        // is polled, for about 5 seconds at most. The empty defaults let entries without these
        // members be skipped.
        for (int i = 0; i < 100; ++i) {
            for (const json& e : stub.log())
                if (e.value("event", "") == event && e.value("path", "") == path) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

// The error a call threw, as text: "http 503 <body>", "transport", "bad <text>", or "none".
template <class F>
std::string failureOf(F&& call) {
    // Turns the outcome into one string so that tables can compare it directly. An exception of
    // another type is not caught here and fails the test.
    try {
        call();
    } catch (const LlamaError& e) {
        // The status error is tried first, then the unusable reply; any other kind falls back to
        // its description.
        if (auto* h = e.as<LlamaError::Http>()) return "http " + std::to_string(h->status) + " " + h->body;
        if (auto* b = e.as<LlamaError::BadReply>()) return "bad " + b->text;
        return "llama " + e.description();
    } catch (const HTTPStream::TransportError&) {
        return "transport";
    }
    return "none";
}

TEST_F(LlamaHttp, StatusesAndTransportFailures) {
    // Long enough to show whether the error shortens the body it carries.
    const std::string long500(1000, 'e');
    struct Case {
        const char* name;
        json reply;
        std::string failure;
    } cases[] = {
        {"200 with a body", {{"status", 200}, {"chunks", {"he", "llo"}}}, "none"},
        {"200 with no body", {{"status", 200}}, "none"},
        {"503", {{"status", 503}, {"chunks", {"Loading model"}}}, "http 503 Loading model"},
        {"500 with a long body kept whole", {{"status", 500}, {"chunks", {long500}}}, "http 500 " + long500},
        {"201", {{"status", 201}, {"chunks", {"made"}}}, "http 201 made"},
        {"204", {{"status", 204}}, "http 204 "},
        {"a body cut short", {{"status", 200}, {"length", 100}, {"chunks", {"only part"}}}, "transport"},
        {"a redirect is not followed", {{"status", 302}, {"chunks", {"moved"}}}, "http 302 moved"},
    };
    // Only status 200 counts as success: 201 and 204 are failures that carry their status and
    // body. The cut body promises 100 bytes and delivers 9, which is a transport failure and not a
    // short result.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass sets a new reply for the same path. The log is not reset, so it holds the
        // requests of all passes when it is checked after the loop.
        stub.reply("/x", c.reply);
        std::string body;
        EXPECT_EQ(failureOf([&] { body = HTTPStream::body(post("/x")); }), c.failure);
        if (c.failure == "none") {
            // The only successful case with chunks sends "he" and "llo", which must come back
            // joined.
            EXPECT_EQ(body, c.reply.contains("chunks") ? "hello" : "");
        }
    }
    HTTPStream::Request refused;
    // Nothing is expected to listen on this port, so the connection is refused before any status
    // exists.
    refused.url = "http://127.0.0.1:9/health";
    EXPECT_EQ(failureOf([&] { HTTPStream::body(refused); }), "transport");
    // The request went out as the client defines it, not through the proxy.
    const json log = requests();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0]["method"], "POST");
    EXPECT_EQ(log[0]["type"], "application/json");
    // A null here means that the request carried no Authorization header.
    EXPECT_TRUE(log[0]["authorization"].is_null());
}

TEST_F(LlamaHttp, CancellingTheChunkStreamClosesTheConnection) {
    // With "hold" the stub keeps the connection open after its chunk, so the disconnect logged
    // below can come only from the client.
    stub.reply("/stream", {{"status", 200}, {"chunks", {"data: 1\n\n"}}, {"hold", true}});
    HTTPStream::Chunks chunks = HTTPStream::chunks(post("/stream"));
    ASSERT_EQ(chunks.next(), "data: 1\n\n");
    chunks.cancel();
    EXPECT_TRUE(sawEvent("disconnected", "/stream"));

    // A stopped body() gives what came so far, without an error.
    stub.reply("/slow", {{"status", 200}, {"chunks", {"part"}}, {"hold", true}});
    // Declared before the thread that captures it by reference. The jthread joins in its own
    // destructor, which runs first.
    std::stop_source stop;
    std::jthread stopper([&] {
        // Once the server has the request and has had time to answer its start.
        for (int i = 0; i < 200 && requests().size() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Lets the first chunk reach the client. A stop before that would return an empty text and
        // fail the prefix check. The wait above counts to 2 because the /stream request is already
        // in the log.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop.request_stop();
    });
    const std::string part = HTTPStream::body(post("/slow"), stop.get_token());
    EXPECT_TRUE(part.starts_with("part")) << part;
    EXPECT_TRUE(sawEvent("disconnected", "/slow"));
}

// A message without content, or with null content, gives an empty text. A reply without a usable
// first message is an error that quotes the reply whole.
TEST_F(LlamaHttp, CompleteSendsOneUserMessageAndReadsTheFirstChoice) {
    struct Case {
        const char* name;
        json reply;
        std::string result;  // the text, or the failure
    } cases[] = {
        {"content", {{"chunks", {R"({"choices":[{"message":{"role":"assistant","content":"답"}}],"x":1})"}}}, "답"},
        {"no content", {{"chunks", {R"({"choices":[{"message":{"role":"assistant"}}]})"}}}, ""},
        {"null content", {{"chunks", {R"({"choices":[{"message":{"content":null}}]})"}}}, ""},
        {"empty choices", {{"chunks", {R"({"choices":[]})"}}}, R"(bad {"choices":[]})"},
        {"no message", {{"chunks", {R"({"choices":[{"text":"a"}]})"}}}, R"(bad {"choices":[{"text":"a"}]})"},
        {"not JSON", {{"chunks", {"<html>"}}}, "bad <html>"},
        {"not an object", {{"chunks", {"[1]"}}}, "bad [1]"},
        {"503", {{"status", 503}, {"chunks", {"busy"}}}, "http 503 busy"},
    };
    // The trailing slash is deliberate: the logged path below must still begin with a single
    // slash.
    LlamaServerModel model(stub.base() + "/");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's request, so the log must hold exactly one entry and log[0]
        // belongs to this case.
        stub.reset();
        stub.reply("/v1/chat/completions", c.reply);
        std::string text;
        const std::string failure = failureOf([&] { text = model.complete("프롬프트", 120, {}); });
        // A single expected string serves both outcomes: the text when the call succeeded,
        // otherwise the failure.
        EXPECT_EQ(failure == "none" ? text : failure, c.result);
        const json log = requests();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0]["path"], "/v1/chat/completions");
        // Compared with the client's own body builder, so this checks which messages, limit and
        // stream flag are passed, not the JSON layout itself.
        EXPECT_EQ(log[0]["body"], LlamaServerModel::requestBody({{"user", "프롬프트"}}, 120, false));
    }
}

// Reads a reply stream to its end: the pieces and the failure.
std::pair<Lines, std::string> readReply(ReplyStream stream) {
    // Kept outside the guarded call, so pieces read before a failure are still returned with it.
    Lines pieces;
    const std::string failure = failureOf([&] {
        while (auto p = stream.next()) pieces.push_back(*p);
    });
    return {pieces, failure};
}

TEST_F(LlamaHttp, StreamedRepliesInAwkwardPieces) {
    // This event has a role but no content, and the finishing event has an empty delta. Neither
    // may show up as a piece.
    const std::string role = R"(data: {"choices":[{"delta":{"role":"assistant"}}]})" "\n\n";
    const std::string finish = R"(data: {"choices":[{"delta":{},"finish_reason":"stop"}]})" "\n\n";
    // Every event split inside its JSON and inside UTF-8 sequences.
    const std::string first = deltaLine("안녕") + deltaLine("하세요");
    // The text after [DONE] must never be read. The loop below steps by 2 because each insertion
    // moves the line feed one place on; a step of 1 would find the same one for ever.
    std::string body = role + first + finish + "data: [DONE]\n\n" + deltaLine("뒤");
    // CR LF line ends as well.
    for (size_t at = 0; (at = body.find('\n', at)) != std::string::npos; at += 2) body.insert(at, "\r");
    struct Case {
        const char* name;
        json reply;
        Lines pieces;
        std::string failure;
        // A reply is recorded when it ends with [DONE] or when the body simply ends. After a
        // failure nothing is recorded, even if pieces were already delivered, as in the case cut
        // short.
        std::optional<std::string> recorded;  // the assistant message, none when not added
    } cases[] = {
        {"seven-byte chunks, [DONE] ends it", {{"chunks", {body}}, {"split", 7}, {"ms", 1}}, {"안녕", "하세요"}, "none", "안녕하세요"},
        {"no [DONE]", {{"chunks", {role + deltaLine("끝")}}}, {"끝"}, "none", "끝"},
        {"a line that is not JSON", {{"chunks", {deltaLine("앞") + "data: oops\n\n"}}}, {"앞"}, "bad oops", std::nullopt},
        {"an empty data line", {{"chunks", {"data:\n\n"}}}, {}, "bad ", std::nullopt},
        {"an error member", {{"chunks", {R"(data: {"error":{"code":500,"message":"boom"}})" "\n\n"}}},
         {}, "bad {'code': 500, 'message': 'boom'}", std::nullopt},
        {"status 503", {{"status", 503}, {"chunks", {"busy"}}}, {}, "http 503 busy", std::nullopt},
        {"a body cut short", {{"length", 1000}, {"chunks", {deltaLine("반")}}}, {"반"}, "transport", std::nullopt},
    };
    LlamaServerModel model(stub.base());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stub.reset();
        stub.reply("/v1/chat/completions", c.reply);
        auto conversation = model.conversation("시스템", {{"q", "a"}}, 3072);
        // The cast gives access to messages(), which the test needs beyond the general
        // conversation. A reference cast throws if the type is another one.
        auto& llama = dynamic_cast<LlamaConversation&>(*conversation);
        const auto [got, failure] = readReply(conversation->send("질문"));
        EXPECT_EQ(got, c.pieces);
        EXPECT_EQ(failure, c.failure);
        // The order the server must see: system text, earlier exchanges, then the new question.
        std::vector<ChatMessage> expected{{"system", "시스템"}, {"user", "q"}, {"assistant", "a"}, {"user", "질문"}};
        const json log = requests();
        ASSERT_EQ(log.size(), 1u);
        // Compared before the reply is appended, because the request holds only what was known
        // when it was sent.
        EXPECT_EQ(log[0]["body"], LlamaServerModel::requestBody(expected, 3072, true));
        if (c.recorded) expected.push_back({"assistant", *c.recorded});
        // The question stays in the conversation even when its reply failed; only the assistant
        // message is missing then.
        EXPECT_EQ(llama.messages(), expected);
    }
}

TEST_F(LlamaHttp, ASecondSendCarriesTheFirstReplyAndAStoppedReplyIsKept) {
    LlamaServerModel model(stub.base());
    auto conversation = model.conversation("s", {}, 64);
    stub.reply("/v1/chat/completions", {{"chunks", {deltaLine("하나") + "data: [DONE]\n\n"}}});
    // Reading to the end matters: the first reply has to be recorded before the second send builds
    // its request.
    EXPECT_EQ(readReply(conversation->send("첫")).first, Lines{"하나"});
    // The second reply holds after its first piece until the reader stops.
    stub.reply("/v1/chat/completions", {{"chunks", {deltaLine("둘")}}, {"hold", true}});
    {
        ReplyStream second = conversation->send("둘째");
        EXPECT_EQ(second.next(), "둘");
        // A reply stopped by its reader keeps the piece it got, unlike a reply that fails.
        second.cancel();
    }
    EXPECT_TRUE(sawEvent("disconnected", "/v1/chat/completions"));
    const json log = requests();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1]["body"],
              LlamaServerModel::requestBody({{"system", "s"}, {"user", "첫"}, {"assistant", "하나"}, {"user", "둘째"}},
                                            64, true));
    auto& llama = dynamic_cast<LlamaConversation&>(*conversation);
    std::vector<ChatMessage> expected{{"system", "s"}, {"user", "첫"}, {"assistant", "하나"}, {"user", "둘째"},
                                      {"assistant", "둘"}};
    // The partial reply may be recorded shortly after cancel() returns, so the messages are polled
    // for about 2 seconds before the final check.
    for (int i = 0; i < 100 && llama.messages() != expected; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(llama.messages(), expected);
}

TEST_F(LlamaHttp, EmbedderTokenizesCutsEmbedsAndNormalises) {
    const LlamaEmbedder embedder(stub.base());
    // Each token's value is its position, counted from 1, so the expected input shows exactly
    // which tokens a cut removed.
    const auto tokens = [](int n) {
        json list = json::array();
        for (int i = 1; i <= n; ++i) list.push_back(i);
        return list;
    };
    // The vector is scaled to length 1: [3,4] has length 5 and gives 0.6 and 0.8. An entry that is
    // not a number counts as 0 but keeps its place, so [0,"x",2] gives [0,0,1]. A vector of zeros
    // has no direction to scale and is an error.
    struct Case {
        const char* name;
        std::string tokenize;  // the tokenize reply
        std::string embed;     // the embeddings reply
        // Null when no embedding request is checked, as when the tokenize reply is already
        // unusable. A reply without a tokens member still leads to a request, with an empty token
        // list.
        json input;            // what the embedding request must carry
        std::vector<float> vector;
        std::string failure;
    } cases[] = {
        {"384 tokens stay", json{{"tokens", tokens(384)}}.dump(), R"({"data":[{"embedding":[3,4]}]})",
         json::array({tokens(384)}), {0.6f, 0.8f}, "none"},
        {"385 tokens: the first 383 and the last", json{{"tokens", tokens(385)}}.dump(),
         R"({"data":[{"embedding":[0,"x",2]}]})",
         [&] {
             // The limit is 384 tokens. Of 385, the cut keeps 1 to 383 and then 385, so only token
             // 384 is lost and the closing token survives.
             json cut = tokens(383);
             cut.push_back(385);
             return json::array({cut});
         }(),
         {0, 0, 1}, "none"},
        {"no tokens member", R"({"n":1})", R"({"data":[{"embedding":[1]}]})", json::array({json::array()}), {1},
         "none"},
        {"all zeros", R"({"tokens":[1]})", R"({"data":[{"embedding":[0,0]}]})", json::array({{1}}), {},
         "bad zero vector"},
        {"an empty data list", R"({"tokens":[1]})", R"({"data":[]})", json::array({{1}}), {}, "bad {'data': []}"},
        {"a reply that is not an object", R"([1])", "", json(), {}, "bad [1]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stub.reset();
        stub.reply("/tokenize", {{"chunks", {c.tokenize}}});
        if (!c.embed.empty()) stub.reply("/v1/embeddings", {{"chunks", {c.embed}}});
        std::vector<float> got;
        EXPECT_EQ(failureOf([&] { got = embedder.vector("질문 텍스트"); }), c.failure);
        if (c.failure == "none") {
            ASSERT_EQ(got.size(), c.vector.size());
            // Compared as floats with a small tolerance, because scaling rounds.
            for (size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.vector[i]);
        }
        const json log = requests();
        ASSERT_GE(log.size(), 1u);
        EXPECT_EQ(json::parse(log[0]["body"].get<std::string>()), (json{{"content", "질문 텍스트"}, {"add_special", true}}));
        // Also checked for cases that fail after the embedding reply, since their request must
        // have been right all the same.
        if (!c.input.is_null()) {
            ASSERT_EQ(log.size(), 2u);
            EXPECT_EQ(log[1]["path"], "/v1/embeddings");
            EXPECT_EQ(json::parse(log[1]["body"].get<std::string>()), (json{{"input", c.input}}));
        }
    }
}

}  // namespace
}  // namespace ovrane::engine::testing
