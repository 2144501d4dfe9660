/*
 * Runs a chat in which a language model may call tools, decoding greedily. A reply renders the
 * message list to tokens, feeds those its logits source does not already hold, then picks tokens
 * one at a time, showing them as text or collecting them as a tool call between marker tokens.
 * Parsed calls go to the dispatcher, their results join the messages, and generation starts again
 * until a segment makes no call. A session holds its mutex for a whole reply and finally hands its
 * source back to the shared model, so that a later prompt with the same beginning need not be
 * computed anew.
 */
#include "ovrane/runtime/chat_session.h"

#include "ovrane/runtime/chat_template.h"
#include "ovrane/kit/text/text.h"
#include "ovrane/runtime/model_folder.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <mutex>

namespace ovrane::runtime {

using ojson = nlohmann::ordered_json;

namespace {

// The Gemma family's tool-call markers (single special tokens of its
// tokenizer) and its string delimiter.
constexpr std::string_view callStart = "<|tool_call>";
constexpr std::string_view callEnd = "<tool_call|>";
constexpr std::string_view responseStart = "<|tool_response>";
constexpr std::string_view quote = "<|\"|>";

using Failure = ChatSession::ToolCallFailure;

[[noreturn]] void reject(Failure reason, const std::string& detail) { throw ChatSession::ToolCallError(reason, detail); }

// Unlike std::isspace, this does not depend on the locale and is defined for negative char values,
// which bytes of UTF-8 text can be.
bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Reads the argument syntax: key:value pairs with <|"|>-delimited strings,
// numbers, true/false/null, [lists] and {objects}. Errors are invalid
// arguments, except nesting beyond the depth limit.
class ArgumentReader {
public:
    // Borrows the text, so its characters must outlive the reader. parseToolCall passes a view of
    // its argument or of its repaired copy.
    explicit ArgumentReader(std::string_view s) : s_(s) {}

    // The depth counts the object itself: the outermost is 1 and its values get depth + 1, so
    // {a:{b:[1]}} enters the list at depth 3. Checking before reading bounds the recursion between
    // object() and value().
    ojson object(size_t depth) {
        if (depth > ChatSession::maxCallDepth) reject(Failure::resourceLimitExceeded, "arguments nest too deeply");
        expect('{');
        ojson out = ojson::object();
        skip();
        if (peek('}')) {
            ++i_;
            return out;
        }
        for (;;) {
            skip();
            std::string key = keyText();
            skip();
            expect(':');
            // A repeated key is an error, not a silent overwrite: {a:1,a:2} is rejected. The test
            // has to precede out[key], which creates the member.
            if (out.contains(key)) bad("argument " + key + " appears twice");
            out[key] = value(depth + 1);
            skip();
            if (peek(',')) {
                ++i_;
                // A comma demands another pair. For {a:1,} keyText() then stands at the brace,
                // reads nothing and reports a missing name.
                continue;
            }
            expect('}');
            return out;
        }
    }

    bool atEnd() {
        skip();
        return i_ == s_.size();
    }

private:
    [[noreturn]] void bad(const std::string& what) { reject(Failure::invalidArguments, what); }
    void skip() {
        while (i_ < s_.size() && isSpace(s_[i_])) ++i_;
    }
    bool peek(char c) const { return i_ < s_.size() && s_[i_] == c; }
    void expect(char c) {
        skip();
        if (!peek(c)) bad(std::string("expected '") + c + "'");
        ++i_;
    }

    // The caller has seen the opening delimiter at i_. What lies between the delimiters is taken
    // as it stands, without escapes, so backslashes and plain quotes are ordinary characters.
    std::string delimited() {
        i_ += quote.size();
        size_t end = s_.find(quote, i_);
        if (end == std::string_view::npos) bad("unterminated text");
        std::string out(s_.substr(i_, end - i_));
        i_ = end + quote.size();
        return out;
    }

    // Finds the end of the literal and leaves decoding the escapes to the JSON parser. A backslash
    // steps over two characters, so an escaped quote does not end the text; that step can pass the
    // end of the input, hence the >= below.
    std::string jsonString() {
        size_t start = i_++;
        while (i_ < s_.size() && s_[i_] != '"') i_ += s_[i_] == '\\' ? 2 : 1;
        if (i_ >= s_.size()) bad("unterminated text");
        ++i_;
        try {
            return nlohmann::json::parse(s_.substr(start, i_ - start)).get<std::string>();
        } catch (const nlohmann::json::exception&) {
            bad("bad text escape");
        }
    }

    std::string keyText() {
        if (s_.substr(i_).starts_with(quote)) return delimited();
        if (peek('"')) return jsonString();
        size_t start = i_;
        // A bare key ends at whitespace or at punctuation of the syntax: zone:1 gives zone.
        while (i_ < s_.size() && !isSpace(s_[i_]) && std::string_view(":,{}[]\"").find(s_[i_]) == std::string_view::npos)
            ++i_;
        if (i_ == start) bad("argument without a name");
        return std::string(s_.substr(start, i_ - start));
    }

    // Chooses by what comes first. What is neither quoted nor bracketed is a bare word, which must
    // be a literal or a number; unquoted text is an error.
    ojson value(size_t depth) {
        skip();
        if (i_ >= s_.size()) bad("missing value");
        if (s_.substr(i_).starts_with(quote)) return delimited();
        char c = s_[i_];
        if (c == '"') return jsonString();
        if (c == '{') return object(depth);
        if (c == '[') {
            // Lists count as levels like objects, but are read here and not in object(), so
            // without this test a long run of [ would recurse without bound.
            if (depth > ChatSession::maxCallDepth) reject(Failure::resourceLimitExceeded, "arguments nest too deeply");
            ++i_;
            ojson list = ojson::array();
            skip();
            if (peek(']')) {
                ++i_;
                return list;
            }
            for (;;) {
                // Also runs after each comma, so [1,] fails: the word before the bracket is empty
                // and no number.
                list.push_back(value(depth + 1));
                skip();
                if (peek(',')) {
                    ++i_;
                    continue;
                }
                expect(']');
                return list;
            }
        }
        size_t start = i_;
        while (i_ < s_.size() && !isSpace(s_[i_]) && std::string_view(",}]").find(s_[i_]) == std::string_view::npos) ++i_;
        std::string_view word = s_.substr(start, i_ - start);
        if (word == "true") return true;
        if (word == "false") return false;
        if (word == "null") return nullptr;
        int64_t integer = 0;
        auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), integer);
        // The whole word must be consumed: 12 is an integer, while 1.5 stops at the point and
        // falls through to the floating-point reading. So does 99999999999999999999, which
        // overflows int64_t and becomes about 1e20.
        if (ec == std::errc() && end == word.data() + word.size() && !word.empty()) return integer;
        double real = 0;
        auto [end2, ec2] = std::from_chars(word.data(), word.data() + word.size(), real);
        if (ec2 == std::errc() && end2 == word.data() + word.size() && !word.empty()) return real;
        bad("unreadable value \"" + std::string(word.substr(0, 40)) + "\"");
    }

    std::string_view s_;
    size_t i_ = 0;
};

// Where the brace that closes the one at `open` is, skipping the texts the
// argument reader reads (delimited ones and JSON-quoted ones, whose braces are
// letters); npos when it never closes.
size_t closingBrace(std::string_view s, size_t open) {
    // s[open] must be an opening brace, or the first closing one would wrap the unsigned depth.
    // For {a:{b:1}} from index 0 the depth runs 1, 2, 1, 0 and the result is 8.
    size_t depth = 0;
    for (size_t i = open; i < s.size();) {
        // Tested before the plain quote because the delimiter contains one: stepping into it would
        // start a JSON-quoted text in its middle.
        if (s.substr(i).starts_with(quote)) {
            size_t end = s.find(quote, i + quote.size());
            if (end == std::string_view::npos) return std::string_view::npos;
            i = end + quote.size();
            continue;
        }
        if (s[i] == '"') {
            for (++i; i < s.size() && s[i] != '"'; i += s[i] == '\\' ? 2 : 1) {
            }
            if (i >= s.size()) return std::string_view::npos;
            ++i;
            continue;
        }
        if (s[i] == '{') ++depth;
        if (s[i] == '}' && --depth == 0) return i;
        ++i;
    }
    return std::string_view::npos;
}

// Every text and key of `v`, marked so that the special tokens it spells stay
// ordinary characters in the prompt. The values are the session's own
// (messages, parsed calls of bounded depth, tool schemas).
ojson markedOrdinary(const ojson& v, const Tokenizer& t) {
    if (v.is_string()) return t.markOrdinary(v.get_ref<const std::string&>());
    if (v.is_array()) {
        ojson out = ojson::array();
        for (const auto& e : v) out.push_back(markedOrdinary(e, t));
        return out;
    }
    if (v.is_object()) {
        ojson out = ojson::object();
        for (const auto& [key, e] : v.items()) out[t.markOrdinary(key)] = markedOrdinary(e, t);
        return out;
    }
    // Numbers, booleans and null hold no text to mark.
    return v;
}

// Length of the shared beginning: {2,5,7} and {2,5,9,1} give 2. The comparison ends with the
// shorter range, so either may be empty.
size_t commonPrefix(std::span<const int32_t> a, std::span<const int32_t> b) {
    return size_t(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
}

// Accepts a schema wrapped in a "function" member as well as one with its name at the top. Without
// a text name the result is empty, which matches no call because parseToolCall refuses empty
// names.
std::string toolName(const ojson& tool) {
    const ojson* f = &tool;
    if (auto it = tool.find("function"); it != tool.end() && it->is_object()) f = &*it;
    auto name = f->find("name");
    return name != f->end() && name->is_string() ? name->get<std::string>() : std::string();
}

}  // namespace

// Splits one whole call into name and arguments, or throws ToolCallError with the reason. In
// call:now{zone:1} the brace is at index 8, so the name is the 8 - 5 = 3 characters after call:.
ToolCall ChatSession::parseToolCall(std::string_view text) {
    if (text.size() > maxCallBytes) reject(Failure::resourceLimitExceeded, "tool call too long");
    // Model output: bytes that are not UTF-8 are read as U+FFFD, so that names
    // and arguments are texts.
    std::string valid;
    // The view now points into valid, which therefore has to live until the arguments are read.
    if (!text::isValidUtf8(text)) text = valid = text::toValidUtf8(text);
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    if (!text.starts_with("call:")) reject(Failure::malformedSyntax, "tool call does not start with call:");
    size_t open = text.find('{');
    if (open == std::string_view::npos) reject(Failure::malformedSyntax, "tool call has no arguments in braces");
    std::string_view name = text.substr(5, open - 5);
    while (!name.empty() && isSpace(name.back())) name.remove_suffix(1);
    while (!name.empty() && isSpace(name.front())) name.remove_prefix(1);
    if (name.empty()) reject(Failure::missingToolName, "tool call without a name");
    // The ends are already trimmed, so whitespace found here is inside the name, as in "get time".
    if (std::any_of(name.begin(), name.end(), [](char c) { return isSpace(c) || c == '}' || c == ':' || c == '"'; }))
        reject(Failure::malformedSyntax, "tool name is not one word");
    size_t close = closingBrace(text, open);
    // The brace must be the last character: call:a{} {} closes at index 7 of 11 characters and is
    // refused.
    if (close == std::string_view::npos || close + 1 != text.size())
        reject(Failure::malformedSyntax, "tool call braces do not close at its end");
    ArgumentReader reader(text.substr(open, close + 1 - open));
    ToolCall call{std::string(name), reader.object(1)};
    // The reader and closingBrace() scan separately; this catches a reader that finished before
    // the brace closingBrace() chose.
    if (!reader.atEnd()) reject(Failure::invalidArguments, "text after the arguments");
    return call;
}

// --- the model ----------------------------------------------------------------------

struct LanguageModel::Kept {
    // Guards the deque only. A source that has been taken out belongs to its taker alone.
    std::mutex mutex;
    std::deque<std::unique_ptr<LogitsSource>> sources;  // the most recently given back last
};

LanguageModel::LanguageModel(Tokenizer tokenizer, PromptRenderer renderer, std::vector<int32_t> stopTokens,
                             SourceFactory sources)
    : tokenizer_(std::move(tokenizer)), renderer_(std::move(renderer)), stopTokens_(std::move(stopTokens)),
      sources_(std::move(sources)), kept_(std::make_shared<Kept>()) {}

// Removes from the pool the source whose cached tokens share the longest beginning with the
// prompt, so that no two sessions work on the same one. If none shares enough, a new one is made
// after the lock is released.
std::unique_ptr<LogitsSource> LanguageModel::takeSource(std::span<const int32_t> prompt) const {
    {
        std::lock_guard lock(kept_->mutex);
        auto best = kept_->sources.end();
        size_t bestCommon = 0;
        for (auto it = kept_->sources.begin(); it != kept_->sources.end(); ++it) {
            size_t common = commonPrefix((*it)->cached(), prompt);
            // With >= the more recently returned source wins a tie: shared lengths 40, 120, 120
            // select the third. The first is accepted unconditionally, so best stays at end() only
            // for an empty pool.
            if (best == kept_->sources.end() || common >= bestCommon) {
                best = it;
                bestCommon = common;
            }
        }
        // A kept state that shares no more than the template's opening markers
        // stays for the kind of prompt it serves: taking it would save those few
        // tokens and throw away everything it holds (a plan prompt would cut
        // the last draft's state down to its first tokens, and the next draft
        // would compute its instructions again).
        if (best != kept_->sources.end() && bestCommon >= minimumShared) {
            auto source = std::move(*best);
            kept_->sources.erase(best);
            return source;
        }
    }
    return makeSource();
}

// Takes ownership and ignores null. When the pool exceeds keptSources, the source given back
// longest ago is let go.
void LanguageModel::keepSource(std::unique_ptr<LogitsSource> source) const {
    if (!source) return;
    std::unique_ptr<LogitsSource> dropped;  // freed outside the lock
    // Has to come after dropped: locals are destroyed in reverse order, so the mutex is unlocked
    // before the source is freed.
    std::lock_guard lock(kept_->mutex);
    kept_->sources.push_back(std::move(source));
    if (kept_->sources.size() > keptSources) {
        dropped = std::move(kept_->sources.front());
        kept_->sources.pop_front();
    }
}

std::shared_ptr<const LanguageModel> LanguageModel::load(const std::filesystem::path& folder, SourceFactory sources) {
    auto weights = ModelFolder::load(folder);
    auto tokenizer = Tokenizer::fromFolder(folder);
    std::shared_ptr<const ChatTemplate> chatTemplate;
    try {
        chatTemplate = std::make_shared<const ChatTemplate>(ChatTemplate::fromFolder(folder));
    } catch (const ChatTemplate::Missing&) {
        // Loads without one; rendering reports it.
    }
    // Stop tokens are merged from the model configuration, the tokenizer's end token and
    // generation_config.json; whichever is generated first ends a segment in reply().
    std::vector<int32_t> stops = weights.config().eosTokenIds();
    auto addStop = [&](std::optional<int32_t> id) {
        if (id && std::find(stops.begin(), stops.end(), *id) == stops.end()) stops.push_back(*id);
    };
    if (tokenizer.eosToken()) addStop(tokenizer.tokenToId(*tokenizer.eosToken()));
    if (auto generation = readFolderJSON(folder / "generation_config.json"); generation && generation->is_object()) {
        auto eos = generation->find("eos_token_id");
        if (eos != generation->end()) {
            auto one = [&](const nlohmann::json& v) {
                // The range is checked before narrowing: 4294967298 would otherwise wrap to token
                // 2.
                if (v.is_number_integer() && v.get<int64_t>() >= 0 && v.get<int64_t>() <= INT32_MAX)
                    addStop(int32_t(v.get<int64_t>()));
            };
            if (eos->is_array())
                for (auto& v : *eos) one(v);
            else
                one(*eos);
        }
    }
    // Holds the template by shared pointer, so it lives as long as the renderer does.
    PromptRenderer renderer = [chatTemplate](const ojson& context) -> std::string {
        if (!chatTemplate) throw ChatTemplate::Missing("this model has no chat template");
        return chatTemplate->render(context);
    };
    return std::make_shared<const LanguageModel>(std::move(tokenizer), std::move(renderer), std::move(stops),
                                                 std::move(sources));
}

// --- the session -----------------------------------------------------------------------

struct ChatSession::State {
    // The computed conversation goes back to the model for later sessions.
    ~State() {
        // Runs once the session and the streams sharing this state have let go of it. The source
        // is null if no reply got as far as prefill().
        if (source && model) model->keepSource(std::move(source));
    }

    std::mutex mutex;  // held for a whole reply
    std::shared_ptr<const LanguageModel> model;
    Options options;
    ojson messages = ojson::array();
    std::unique_ptr<LogitsSource> source;
    // An empty id means the tokenizer lacks that marker, and reply() then never matches it.
    std::optional<int32_t> callStartId, callEndId, responseStartId;

    // One reply; `emit` receives the visible pieces.
    std::string reply(const std::string& prompt, const std::function<void(std::string)>& emit, std::stop_token stop);

private:
    std::vector<float> prefill();
};

ChatSession::ChatSession(std::shared_ptr<const LanguageModel> model, Options options) : state_(std::make_shared<State>()) {
    // reply() takes the largest logit and has no sampling, so another temperature is refused
    // instead of ignored.
    if (options.settings.temperature != 0) throw text::Error("only greedy generation (temperature 0) is supported");
    if (options.settings.maxTokens < 0) options.settings.maxTokens = 0;
    state_->model = std::move(model);
    const Tokenizer& t = state_->model->tokenizer();
    state_->callStartId = t.tokenToId(callStart);
    state_->callEndId = t.tokenToId(callEnd);
    state_->responseStartId = t.tokenToId(responseStart);
    if (!options.instructions.empty()) state_->messages.push_back({{"role", "system"}, {"content", options.instructions}});
    for (const auto& m : options.history) state_->messages.push_back({{"role", m.role}, {"content", m.content}});
    // Moved last, because the instructions and history are read from options above.
    state_->options = std::move(options);
}

std::vector<float> ChatSession::State::prefill() {
    // Only the template's own markers become control tokens: messages, tool
    // results and instructions are read as the text they are, whatever
    // markers they spell.
    const Tokenizer& t = model->tokenizer();
    ojson context = ojson::object();
    context["messages"] = markedOrdinary(messages, t);
    if (!options.tools.empty()) context["tools"] = markedOrdinary(ojson(options.tools), t);
    context["add_generation_prompt"] = true;
    context["bos_token"] = t.bosToken().value_or("");
    context["eos_token"] = t.eosToken().value_or("");
    // Added last, so an entry named like one above, say bos_token, replaces it.
    if (options.extraContext.is_object())
        for (auto& [key, value] : options.extraContext.items()) context[key] = value;
    std::vector<int32_t> tokens = t.encodePrompt(model->render(context));
    if (tokens.empty()) throw text::Error("the chat template rendered an empty prompt");
    // Taken once, then kept across tool rounds and replies until ~State gives it back.
    if (!source) source = model->takeSource(tokens);
    // Reuse the state of the longest common beginning; at least one token is
    // fed so that there are logits to read.
    size_t common = commonPrefix(source->cached(), tokens);
    // If the source already holds the whole prompt, say 50 of 50 tokens, common drops to 49 and
    // the last one is computed again.
    if (common == tokens.size() && common > 0) --common;
    // What the source holds beyond the shared part belongs to another continuation and has to go
    // before new tokens are fed.
    source->truncate(common);
    return source->forward(std::span(tokens).subspan(common));
}

// Each pass of the outer loop generates one assistant segment. If it made calls, their results are
// appended and the next pass renders the longer conversation. The returned text joins the pieces
// given to emit.
std::string ChatSession::State::reply(const std::string& prompt, const std::function<void(std::string)>& emit,
                                      std::stop_token stop) {
    messages.push_back({{"role", "user"}, {"content", prompt}});
    const Tokenizer& t = model->tokenizer();
    const auto& stops = model->stopTokens();
    std::string whole;
    size_t callsThisReply = 0;
    for (;;) {
        if (stop.stop_requested()) break;
        std::vector<float> logits = prefill();
        StreamingDetokenizer visible(t, true);
        std::string segmentText;
        std::vector<ToolCall> calls;
        std::optional<std::vector<int32_t>> callIds;  // inside a call
        auto show = [&](std::string piece) {
            if (piece.empty()) return;
            segmentText += piece;
            whole += piece;
            emit(std::move(piece));
        };
        bool cancelled = false;
        // n restarts with each segment, so maxTokens limits a segment, tokens inside calls
        // included, while callsThisReply counts across the whole reply.
        for (int n = 0;; ++n) {
            if (stop.stop_requested()) {
                cancelled = true;
                break;
            }
            if (n >= options.settings.maxTokens) break;
            // The first maximum is returned, so among equal logits the lowest id wins: {0.5, 2, 2}
            // gives 1.
            int32_t id = int32_t(std::max_element(logits.begin(), logits.end()) - logits.begin());
            if (std::find(stops.begin(), stops.end(), id) != stops.end()) break;
            if (callIds) {
                if (id == callEndId) {
                    std::string text = t.decode(*callIds, false);
                    callIds.reset();
                    if (++callsThisReply > maxCallsPerReply) reject(Failure::resourceLimitExceeded, "too many tool calls");
                    ToolCall call = parseToolCall(text);
                    // A call reaches the dispatcher only if its name equals that of an offered
                    // tool exactly.
                    bool declared = std::any_of(options.tools.begin(), options.tools.end(),
                                                [&](const ojson& tool) { return toolName(tool) == call.name; });
                    if (!declared) reject(Failure::undeclaredTool, "the tool " + call.name + " was not offered");
                    calls.push_back(std::move(call));
                } else {
                    callIds->push_back(id);
                    // Counts tokens, to bound a call that never closes; parseToolCall checks the
                    // bytes after decoding.
                    if (callIds->size() > maxCallBytes) reject(Failure::resourceLimitExceeded, "tool call too long");
                }
            } else if (callStartId && id == *callStartId && !options.tools.empty()) {
                // Flushes text the detokenizer still holds, so that it is shown before the call is
                // collected.
                show(visible.finish());
                callIds.emplace();
            } else if (responseStartId && id == *responseStartId && !calls.empty()) {
                break;  // the model waits for the results
            } else {
                show(visible.push(id));
            }
            // Every token that did not end the segment is fed, hidden call tokens too, to get the
            // logits for the next choice.
            logits = source->forward(std::span(&id, 1));
        }
        if (callIds) reject(Failure::incompleteOutput, "the reply ended inside a tool call");
        show(visible.finish());
        // After a cancellation the parsed calls are dropped without being dispatched, but the text
        // already shown is still recorded as the assistant's message.
        if (calls.empty() || cancelled) {
            messages.push_back({{"role", "assistant"}, {"content", segmentText}});
            break;
        }
        ojson toolCalls = ojson::array();
        for (const auto& c : calls)
            toolCalls.push_back({{"type", "function"}, {"function", {{"name", c.name}, {"arguments", c.arguments}}}});
        // The calls are recorded before their results, which follow in call order, so the next
        // render shows both.
        messages.push_back({{"role", "assistant"}, {"content", segmentText}, {"tool_calls", toolCalls}});
        for (const auto& c : calls) {
            // Runs with the session's mutex held, so a dispatcher must not wait for another reply
            // of the same session. Without a dispatcher the model receives an error text as the
            // result.
            std::string result = options.dispatcher ? options.dispatcher(c) : std::string("Error: no tool dispatcher");
            messages.push_back({{"role", "tool"}, {"name", c.name}, {"content", result}});
        }
    }
    return whole;
}

std::string ChatSession::respond(const std::string& prompt, std::stop_token stop) {
    std::lock_guard lock(state_->mutex);
    return state_->reply(prompt, [](std::string) {}, stop);
}

sys::AsyncStream<std::string> ChatSession::streamResponse(const std::string& prompt) {
    // Copies the shared state, so the stream does not depend on the ChatSession object staying
    // alive. The lock is taken inside the closure, making a stream wait for a reply in progress.
    return sys::AsyncStream<std::string>([state = state_, prompt](sys::AsyncStream<std::string>::Continuation out) {
        std::lock_guard lock(state->mutex);
        state->reply(prompt, [&](std::string piece) { out.yield(std::move(piece)); }, out.stopToken());
    });
}

}  // namespace ovrane::runtime
