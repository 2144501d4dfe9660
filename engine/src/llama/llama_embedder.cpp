/*
 * Turns a text into an embedding vector of length 1 with two calls to a llama server. The first
 * gets the text's token ids, which are shortened when there are too many; the second sends those
 * ids and reads back the numbers, which are then normalised. Both calls go through post, which
 * rejects a reply that is not a JSON object.
 */
#include "ovrane/engine/llama/llama_embedder.h"

#include "ovrane/engine/llama/http_stream.h"
#include "ovrane/engine/llama/llama_error.h"
#include "ovrane/kit/text/ordered_json.h"
#include "ovrane/kit/text/text.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace ovrane::engine {
namespace {

// POSTs the body to base/path and gives the reply when it is a JSON object.
text::OrderedJSON post(const std::string& base, std::string_view path, const nlohmann::json& body, std::stop_token stop) {
    HTTPStream::Request request;
    request.url = joinURL(base, path);
    // With the replace handler, invalid UTF-8 in the text becomes U+FFFD; the default handler
    // would throw.
    request.json = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::string reply = HTTPStream::body(request, std::move(stop));
    std::optional<text::OrderedJSON> parsed = text::OrderedJSON::parse(reply);
    if (!parsed || parsed->kind() != text::OrderedJSON::Kind::object) throw LlamaError::badReply(text::toValidUtf8(reply));
    return std::move(*parsed);
}

// All or nothing: a missing list or a single entry that is not an integer gives an empty result,
// not a partial one.
std::vector<int64_t> tokensOf(const text::OrderedJSON& reply) {
    const text::OrderedJSON* tokens = reply[std::string_view("tokens")];
    if (!tokens || !tokens->array()) return {};
    std::vector<int64_t> out;
    for (const text::OrderedJSON& t : *tokens->array()) {
        const std::optional<int64_t> id = t.integer();
        if (!id) return {};
        out.push_back(*id);
    }
    return out;
}

// A double as the nearest float; beyond the float range, the infinity of its sign.
float narrow(double d) {
    // Casting a double outside the float range is undefined behaviour, so such values are caught
    // first: 1e39 becomes infinity. Not-a-number fails both comparisons and is cast as it is.
    constexpr double top = std::numeric_limits<float>::max();
    if (d > top) return std::numeric_limits<float>::infinity();
    if (d < -top) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

}  // namespace

std::vector<float> LlamaEmbedder::vector(const std::string& text, std::stop_token stop) const {
    std::vector<int64_t> tokens =
        tokensOf(post(baseURL_, "tokenize", {{"content", text}, {"add_special", true}}, stop));
    // Drops tokens before the last one, which add_special may have made a closing special token.
    // If the limit were 4, ids 1 to 6 would become 1, 2, 3, 6.
    if (tokens.size() > maxTokens) {
        const int64_t last = tokens.back();
        tokens.resize(maxTokens - 1);
        tokens.push_back(last);
    }
    // The input is a list holding one list of ids, so one embedding is expected and the first
    // entry of data is read.
    const text::OrderedJSON reply = post(baseURL_, "v1/embeddings", {{"input", nlohmann::json::array({tokens})}}, stop);

    const text::OrderedJSON* data = reply[std::string_view("data")];
    const text::OrderedJSON* first = data && data->array() && !data->array()->empty() ? &data->array()->front() : nullptr;
    const text::OrderedJSON* embedding = first && first->kind() == text::OrderedJSON::Kind::object && !first->pairs().empty()
                                       ? (*first)[std::string_view("embedding")]
                                       : nullptr;
    if (!embedding || !embedding->array())
        throw LlamaError::badReply(std::string(text::graphemePrefix(reply.pythonString(), 300)));

    std::vector<float> out;
    out.reserve(embedding->array()->size());
    float sum = 0;
    for (const text::OrderedJSON& x : *embedding->array()) {
        // An element that is not a number counts as 0. One that narrowed to infinity makes the sum
        // infinite, so the vector is rejected below.
        out.push_back(narrow(x.number().value_or(0)));
        sum += out.back() * out.back();
    }
    // An infinite sum cannot be normalised either (every element would become
    // 0 or not a number).
    if (!(sum > 0) || !std::isfinite(sum)) throw LlamaError::badReply("zero vector");
    // For example, 3 and 4 give the sum 25 and the norm 5, and become 0.6 and 0.8.
    const float norm = std::sqrt(sum);
    for (float& x : out) x /= norm;
    return out;
}

}  // namespace ovrane::engine
