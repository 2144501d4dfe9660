// The pure parts of the llama-server client: the SSE line splitter, the error
// texts, the launch arguments, the executable look-up and the request bodies.
#include "ovrane/engine/llama/http_stream.h"
#include "ovrane/engine/llama/llama_error.h"
#include "ovrane/engine/llama/llama_server.h"
#include "ovrane/engine/llama/llama_server_model.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace ovrane::engine {
namespace {

using Lines = std::vector<std::string>;

// One buffer is carried through all chunks of a case, as the client does with network reads, so a
// payload comes out in the call that brings its line feed and not before. A call that completes no
// `data:` line gives an empty list, which is not the same as a list with an empty payload: `data:`
// alone on a line gives one "".
TEST(HTTPStreamDataLines, SplitsChunksIntoPayloads) {
    // In the first case the call with `data: {"a"` finds no line feed and returns nothing; `:1}`
    // and the line feed then complete `{"a":1}`. The literals with \xff and \xBD are split before
    // the b because a hex escape takes every hex digit after it, and b is one.
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<Lines> payloads;  // per chunk
        std::string left;             // in the buffer at the end
    } cases[] = {
        {"a line split over two chunks", {"data: {\"a\"", ":1}\n"}, {{}, {"{\"a\":1}"}}, ""},
        {"CR LF lines and blank lines", {"data: one\r\n\r\ndata: two\r\n\r\n"}, {{"one", "two"}}, ""},
        {"no space, spaces and tabs, nothing", {"data:x\ndata: \t y \t\ndata:\n"}, {{"x", "y", ""}}, ""},
        {"other lines", {"Data: a\n data: b\nevent: e\nid: 1\n: comment\nretry: 5\ndata\n"}, {{}}, ""},
        {"[DONE] is a payload", {"data: [DONE]\n"}, {{"[DONE]"}}, ""},
        {"no line feed", {"data: par", "tial"}, {{}, {}}, "data: partial"},
        {"invalid UTF-8", {"data: a\xff" "b\n"}, {{"a\xEF\xBF\xBD" "b"}}, ""},
        {"only the line feed ends a line", {"data: a\rdata: b\n"}, {{"a\rdata: b"}}, ""},
        {"a line feed alone", {"data: a", "\n", "\n"}, {{}, {"a"}, {}}, ""},
        {"Unicode space around the value", {"data:\xE3\x80\x80값\xC2\xA0\n"}, {{"값"}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string buffer;
        // `payloads` needs one entry per chunk, empty lists included, since it is read with the
        // index of the chunk and without a bounds check.
        for (size_t i = 0; i < c.chunks.size(); ++i) EXPECT_EQ(HTTPStream::dataLines(buffer, c.chunks[i]), c.payloads[i]);
        // What stays behind is the raw line with its `data: ` prefix, because a line is taken
        // apart once its line feed has come.
        EXPECT_EQ(buffer, c.left);
    }
}

TEST(HTTPStreamDataLines, ALongLineInTinyChunksCostsLinearTime) {
    // A quadratic splitter would search the whole buffer again per byte.
    std::string buffer;
    // The prefix adds 6 bytes, so the loop below makes 400,006 calls, and none of them may return
    // a payload.
    const std::string line = "data: " + std::string(400'000, 'x');
    // ASSERT ends the test at the first wrong call, where EXPECT could print hundreds of thousands
    // of failures.
    for (char c : line) ASSERT_TRUE(HTTPStream::dataLines(buffer, std::string_view(&c, 1)).empty());
    // The single line feed releases the whole line, without the prefix and the space after it.
    const Lines got = HTTPStream::dataLines(buffer, "\n");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size(), 400'000u);
}

// The texts shorten what they quote: an HTTP body to its first 300 characters, the log of a failed
// start to its last 600, where the cause tends to stand.
TEST(LlamaError, Descriptions) {
    const std::string longBody(1000, 'b');
    std::string log;
    // Both strings take 3 bytes, so the expected tail of 600 characters is 1800 bytes. The two
    // differ in scalars (1 and 2), which tells the units apart: a cut at 600 scalars would keep
    // only 400 characters, or 1200 bytes.
    for (int i = 0; i < 700; ++i) log += i % 2 ? "가" : "e\u0301";  // 700 characters, 1050 scalars
    struct Case {
        LlamaError error;
        std::string text;
    } cases[] = {
        {LlamaError::modelMissing("/m/x.gguf"), "모델 파일을 찾지 못했어요: /m/x.gguf"},
        {LlamaError::http(503, "Loading model"), "llama-server가 오류를 돌려줬어요(503): Loading model"},
        {LlamaError::http(500, longBody), "llama-server가 오류를 돌려줬어요(500): " + longBody.substr(0, 300)},
        {LlamaError::exited("short log"), "llama-server가 멈췄어요: short log"},
        {LlamaError::startTimeout(log), "llama-server가 제때 준비되지 않았어요: " + log.substr(log.size() - 600 * 3)},
        {LlamaError::badReply("zero vector"), "llama-server의 답을 읽지 못했어요: zero vector"},
        {LlamaError::noExecutable(), "llama.cpp(llama-server)를 찾지 못했어요."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.description(), c.text);
    // The payloads stay whole; equality compares case and payload.
    EXPECT_EQ(LlamaError::http(500, longBody).as<LlamaError::Http>()->body.size(), 1000u);
    EXPECT_EQ(LlamaError::http(500, "a"), LlamaError::http(500, "a"));
    EXPECT_FALSE(LlamaError::http(500, "a") == LlamaError::http(501, "a"));
    // The same text under two kinds must stay unequal, so equality cannot rest on the payload
    // alone.
    EXPECT_FALSE(LlamaError::exited("a") == LlamaError::startTimeout("a"));
    EXPECT_EQ(LlamaError::exited("a").kind(), LlamaError::Kind::exited);
}

// The order of the list is part of the check, as two vectors are equal only element by element.
// Optional parts that are not set leave no trace: the first server has no `-ngl`, no embedding
// flags and nothing after `--no-webui`.
TEST(LlamaServer, ArgumentsByteForByte) {
    LlamaServer plain({"/m/model.gguf", std::nullopt, 8192, std::nullopt, false, {}});
    EXPECT_EQ(plain.arguments(23456), (Lines{"-m", "/m/model.gguf", "--host", "127.0.0.1", "--port", "23456", "-c",
                                             "8192", "--parallel", "1", "--no-webui"}));
    // With everything set, 99 becomes `-ngl 99`, the flag adds the whole embedding group with both
    // batch sizes at 8192, and the extra arguments come last. The executable path is not among the
    // arguments.
    LlamaServer full({"M", "/x/llama-server", 4096, 99, true, {"--threads", "4"}});
    EXPECT_EQ(full.arguments(20000),
              (Lines{"-m", "M", "--host", "127.0.0.1", "--port", "20000", "-c", "4096", "--parallel", "1",
                     "--no-webui", "-ngl", "99", "--embedding", "--pooling", "cls", "-b", "8192", "-ub", "8192",
                     "--threads", "4"}));
}

// The look-up goes from the explicit path to LLAMA_SERVER to PATH. The first of these that is set
// and not empty decides: if it names nothing runnable the result is empty, and the later places
// are not tried.
TEST(LlamaServer, FindExecutableOrder) {
    ovrane::testing::TempDir dir;
    const auto make = [&](const std::string& name) {
        const auto p = dir.write(name, "#!/bin/sh\n");
        std::filesystem::permissions(p, std::filesystem::perms::owner_all);
        return p.string();
    };
    const std::string good = make("env/llama-server");
    const std::string onPath = make("path/llama-server");
    // This file exists but does not get the permissions call of `make`, so it shows that existence
    // is not enough.
    const std::string notRunnable = dir.write("plain/llama-server", "").string();
    // PATH holds just this folder, so a llama-server installed on the machine cannot change the
    // outcome.
    ovrane::testing::ScopedEnv path{"PATH", (dir.path() / "path").string()};
    struct Case {
        const char* name;
        // No value and an empty string are separate inputs with the same effect: both pass the
        // choice on to the next place.
        std::optional<std::string> explicitPath, variable;
        std::optional<std::string> found;
    } cases[] = {
        {"a bad explicit path decides alone", dir.path().string() + "/missing", good, std::nullopt},
        {"an explicit path that is not executable", notRunnable, good, std::nullopt},
        {"a good explicit path", good, std::nullopt, good},
        {"an empty explicit path gives way to the variable", "", good, good},
        {"a bad variable decides alone", std::nullopt, notRunnable, std::nullopt},
        {"neither: the search path", std::nullopt, std::nullopt, onPath},
        {"both empty: the search path", "", "", onPath},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew for each case and undone at the end of the iteration, so no case sees the
        // variable of the one before.
        ovrane::testing::ScopedEnv variable{"LLAMA_SERVER", c.variable};
        EXPECT_EQ(LlamaServer::findExecutable(c.explicitPath), c.found);
    }
}

// Keys come out in alphabetical order at both levels, and Korean text stays as it is. In the raw
// literals `\"` and `\n` are JSON escapes, two characters each, while the slash is not escaped.
TEST(LlamaServerModel, RequestBodiesByteForByte) {
    EXPECT_EQ(LlamaServerModel::requestBody({{"user", "질문 \"a\"\n/b"}}, 3072, false),
              R"({"cache_prompt":true,"chat_template_kwargs":{"enable_thinking":false},"max_tokens":3072,)"
              R"("messages":[{"content":"질문 \"a\"\n/b","role":"user"}],"stream":false,"temperature":0})");
    // An empty system message is still sent, and the messages keep the order they were given in.
    EXPECT_EQ(LlamaServerModel::requestBody({{"system", ""}, {"user", "q"}, {"assistant", "a"}}, 8, true),
              R"({"cache_prompt":true,"chat_template_kwargs":{"enable_thinking":false},"max_tokens":8,)"
              R"("messages":[{"content":"","role":"system"},{"content":"q","role":"user"},)"
              R"({"content":"a","role":"assistant"}],"stream":true,"temperature":0})");
}

// No server runs here: the test looks at the messages gathered before anything is sent.
TEST(LlamaServerModel, ConversationsStartWithTheSystemAndTheHistory) {
    LlamaServerModel model("http://127.0.0.1:9");
    // An empty system text still gives a first message, so the system role is at index 0 with or
    // without a text.
    auto empty = model.conversation("", {}, 10);
    EXPECT_EQ(dynamic_cast<LlamaConversation&>(*empty).messages(), (std::vector<ChatMessage>{{"system", ""}}));
    // Each exchange becomes two messages, question then answer, so two exchanges and the system
    // text make five.
    auto two = model.conversation("시스템", {{"q1", "a1"}, {"q2", "a2"}}, 10);
    EXPECT_EQ(dynamic_cast<LlamaConversation&>(*two).messages(),
              (std::vector<ChatMessage>{{"system", "시스템"}, {"user", "q1"}, {"assistant", "a1"}, {"user", "q2"},
                                        {"assistant", "a2"}}));
    int finished = 0;
    // The callback is optional, as the model above is built without one; given one, finished()
    // runs it once per call.
    LlamaServerModel counted("http://127.0.0.1:9", [&] { ++finished; });
    counted.finished();
    EXPECT_EQ(finished, 1);
    // Exactly one slash joins the two parts, whether both sides bring one or neither does.
    EXPECT_EQ(joinURL("http://127.0.0.1:5/", "/v1/chat/completions"), "http://127.0.0.1:5/v1/chat/completions");
    EXPECT_EQ(joinURL("http://127.0.0.1:5", "health"), "http://127.0.0.1:5/health");
}

}  // namespace
}  // namespace ovrane::engine
