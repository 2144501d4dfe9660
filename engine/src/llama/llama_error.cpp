/*
 * Gives each kind of llama server failure its user-facing message and keeps the typed value beside
 * it, so a caller can tell the kinds apart without reading the text.
 */
#include "ovrane/engine/llama/llama_error.h"

#include "ovrane/kit/text/text.h"

namespace ovrane::engine {
namespace {

// The first `n` characters (user-perceived) of a text.
std::string head(const std::string& s, size_t n) { return std::string(text::graphemePrefix(s, n)); }

// The last `n` characters (user-perceived) of a text.
std::string tail(const std::string& s, size_t n) {
    // The boundaries include both ends, so there is one more than there are characters. For "abcd"
    // and n = 2 they are 0 to 4, count is 4, and the cut at 2 leaves "cd".
    const std::vector<size_t> cuts = text::graphemeBoundaries(s);
    const size_t count = cuts.size() - 1;
    return count <= n ? s : s.substr(cuts[count - n]);
}

// Replies are quoted from their start, logs from their end, where a process writes its last words
// before it stops.
std::string describe(const LlamaError::Value& value) {
    struct {
        std::string operator()(const LlamaError::ModelMissing& c) const { return "모델 파일을 찾지 못했어요: " + c.path; }
        std::string operator()(const LlamaError::Http& c) const {
            return "llama-server가 오류를 돌려줬어요(" + std::to_string(c.status) + "): " + head(c.body, 300);
        }
        std::string operator()(const LlamaError::Exited& c) const { return "llama-server가 멈췄어요: " + tail(c.log, 600); }
        std::string operator()(const LlamaError::StartTimeout& c) const {
            return "llama-server가 제때 준비되지 않았어요: " + tail(c.log, 600);
        }
        std::string operator()(const LlamaError::BadReply& c) const {
            return "llama-server의 답을 읽지 못했어요: " + head(c.text, 300);
        }
        std::string operator()(const LlamaError::NoExecutable&) const { return "llama.cpp(llama-server)를 찾지 못했어요."; }
    } visitor;
    return std::visit(visitor, value);
}

}  // namespace

// The base class is initialised first, so the message is built before value is moved.
LlamaError::LlamaError(Value value) : text::Error(describe(value)), value_(std::move(value)) {}

}  // namespace ovrane::engine
