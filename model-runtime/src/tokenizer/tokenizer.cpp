#include "ovrane/runtime/tokenizer.h"

#include "folder/folder_json.h"
#include "ovrane/kit/system/small_file.h"
#include "ovrane/kit/text/text.h"
#include "ovrane/runtime/model_folder.h"
#include "tokenizer_parts.h"

#include <unicode/uchar.h>

#include <algorithm>

namespace ovrane::runtime {

using tok::json;

namespace {

// `s`, or its bytes with those that are not UTF-8 read as U+FFFD (kept in `owned`).
std::string_view validUtf8(std::string_view s, std::string& owned) {
    if (text::isValidUtf8(s)) return s;
    owned = text::toValidUtf8(s);
    return owned;
}

// Whether [start, stop) meets one of the sorted, disjoint byte ranges.
bool overlaps(std::span<const std::pair<size_t, size_t>> ranges, size_t start, size_t stop) {
    auto it = std::upper_bound(ranges.begin(), ranges.end(), start,
                               [](size_t at, const std::pair<size_t, size_t>& r) { return at < r.second; });
    return it != ranges.end() && it->first < stop;
}

}  // namespace

struct Tokenizer::Impl {
    struct Added {
        int32_t id;
        std::string content;
        bool special, singleWord, lstrip, rstrip, normalized;
    };
    std::unique_ptr<tok::Normalizer> normalizer;
    std::unique_ptr<tok::PreTokenizer> preTokenizer;
    std::unique_ptr<tok::Model> model;
    std::unique_ptr<tok::PostProcessor> postProcessor;
    std::unique_ptr<tok::Decoder> decoder;
    std::vector<Added> added;
    std::unordered_map<std::string, int32_t> addedIds;
    std::unordered_map<int32_t, size_t> addedById;
    // Tokens matched in the raw text (index into `added`) and, after
    // normalisation, by their normalised text (index into `normalizedAdded`).
    tok::AddedTokenMatcher raw, normalizedMatcher;
    std::vector<Added> normalizedAdded;
    // The same without special tokens, for text read as ordinary characters;
    // and the special tokens alone by their raw text, for marking such text.
    tok::AddedTokenMatcher rawOrdinary, normalizedOrdinary, specials;
    std::optional<std::string> bos, eos;

    std::vector<int32_t> encode(std::string_view input, bool addSpecialTokens, bool matchSpecial,
                                std::span<const std::pair<size_t, size_t>> ordinary) const;

    // Pieces of `s` between matches of `m` (whose tokens are `tokens`):
    // (text, none) or (token text, id). A special token found inside one of
    // the sorted byte ranges `ordinary` is left as text.
    void splitAdded(const tok::AddedTokenMatcher& m, const std::vector<Added>& tokens, std::string_view s,
                    size_t baseOffset, std::vector<std::pair<std::string, std::optional<int32_t>>>& out,
                    std::vector<bool>& atStart, std::span<const std::pair<size_t, size_t>> ordinary = {}) const {
        size_t emitted = 0, pos = 0;
        while (auto hit = m.next(s, pos)) {
            size_t start = hit->start;
            const Added* token = &tokens[hit->token];
            size_t stop = start + hit->length;
            if (token->special && overlaps(ordinary, start, stop)) {
                pos = start + 1;
                while (pos < s.size() && (uint8_t(s[pos]) & 0xC0) == 0x80) ++pos;
                continue;
            }
            auto isWordChar = [](char32_t c) { return c == '_' || u_isalnum(UChar32(c)); };
            if (token->singleWord) {
                bool leftOk = true, rightOk = true;
                if (start > 0) {
                    size_t k = start;
                    leftOk = !isWordChar(text::decodePrev(s, k));
                }
                if (stop < s.size()) {
                    size_t k = stop;
                    rightOk = !isWordChar(text::decodeNext(s, k));
                }
                if (!leftOk || !rightOk) {
                    pos = start + 1;
                    while (pos < s.size() && (uint8_t(s[pos]) & 0xC0) == 0x80) ++pos;
                    continue;
                }
            }
            if (token->lstrip) {
                size_t k = start;
                while (k > emitted) {
                    size_t before = k;
                    if (!text::isWhiteSpaceOrLineEnd(text::decodePrev(s, before))) break;
                    k = before;
                }
                start = k;
            }
            if (token->rstrip) {
                while (stop < s.size()) {
                    size_t after = stop;
                    if (!text::isWhiteSpaceOrLineEnd(text::decodeNext(s, after))) break;
                    stop = after;
                }
            }
            if (start > emitted) {
                out.emplace_back(std::string(s.substr(emitted, start - emitted)), std::nullopt);
                atStart.push_back(baseOffset == 0 && emitted == 0);
            }
            out.emplace_back(std::string(s.substr(start, stop - start)), token->id);
            atStart.push_back(false);
            emitted = pos = stop;
        }
        if (emitted < s.size()) {
            out.emplace_back(std::string(s.substr(emitted)), std::nullopt);
            atStart.push_back(baseOffset == 0 && emitted == 0);
        }
    }
};

namespace {

// Tokens of `tokens` matched before (raw) or after normalisation, with or
// without the special ones.
tok::AddedTokenMatcher makeMatcher(const std::vector<Tokenizer::Impl::Added>& tokens, bool normalized,
                                   bool withSpecial = true) {
    std::vector<std::string_view> contents;
    contents.reserve(tokens.size());
    for (const auto& a : tokens)
        contents.push_back(a.normalized == normalized && (withSpecial || !a.special) ? a.content : std::string_view());
    return tok::AddedTokenMatcher(contents);
}

// What tokenizer.json holds, counted in one pass that builds nothing: its
// nesting, bounded as in every file of the folder, and its values,
// vocabulary, merges and added tokens, capped. A file past a bound is refused
// before any of it is built.
class Census : public nlohmann::json_sax<json> {
public:
    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override { return open(); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override {
        if (depth_ == 1) top_ = k;
        else if (depth_ == 2 && top_ == "model") inModel_ = k;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        throw Tokenizer::Failure(std::string("tokenizer.json is not JSON: ") + e.what());
    }

private:
    bool value() {
        if (depth_ > maxFolderJSONDepth) tok::fail("nested too deeply");
        count(values_, Tokenizer::maxValues, "the file has");
        if (depth_ == 3 && top_ == "model" && inModel_ == "vocab")
            count(vocabulary_, Tokenizer::maxVocabulary, "the vocabulary has");
        if (depth_ == 3 && top_ == "model" && inModel_ == "merges") count(merges_, Tokenizer::maxMerges, "the merges have");
        if (depth_ == 2 && top_ == "added_tokens") count(added_, Tokenizer::maxAddedTokens, "added_tokens has");
        return true;
    }
    bool open() {
        value();
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }
    static void count(size_t& n, size_t cap, const char* what) {
        if (++n > cap) tok::fail(std::string(what) + " more than " + std::to_string(cap) + " entries");
    }

    int depth_ = 0;             // containers open around the next value
    std::string top_, inModel_;  // the member being read at depth 1 and, under "model", at depth 2
    size_t values_ = 0, vocabulary_ = 0, merges_ = 0, added_ = 0;
};

json parseTokenizerJSON(std::string_view text) {
    Census census;
    json::sax_parse(text, &census);
    try {
        return json::parse(text);  // shallow and within the caps: the census passed
    } catch (const json::exception& e) {
        throw Tokenizer::Failure(std::string("tokenizer.json is not JSON: ") + e.what());
    }
}

std::optional<std::string> configToken(const json& config, const char* name) {
    auto it = config.find(name);
    if (it == config.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_object()) {
        auto c = it->find("content");
        if (c != it->end() && c->is_string()) return c->get<std::string>();
    }
    return std::nullopt;
}

std::shared_ptr<Tokenizer::Impl> build(const json& j) {
    using Impl = Tokenizer::Impl;
    if (!j.is_object()) tok::fail("not an object");
    auto impl = std::make_shared<Impl>();
    auto component = [&](const char* name) -> const json& {
        static const json none;
        auto it = j.find(name);
        return it == j.end() ? none : *it;
    };
    try {
        impl->normalizer = tok::makeNormalizer(component("normalizer"));
        impl->preTokenizer = tok::makePreTokenizer(component("pre_tokenizer"));
        impl->model = tok::makeModel(component("model"));
        impl->postProcessor = tok::makePostProcessor(component("post_processor"));
        impl->decoder = tok::makeDecoder(component("decoder"));
    } catch (const json::exception& e) {
        tok::fail(e.what());
    }
    const json& added = component("added_tokens");
    if (!added.is_null() && !added.is_array()) tok::fail("added_tokens is not a list");
    if (added.is_array()) {
        for (const auto& a : added) {
            if (!a.is_object() || !a.contains("id") || !a.contains("content") || !a["content"].is_string())
                tok::fail("added token without id and content");
            const json& idValue = a["id"];
            if (!idValue.is_number_integer() || idValue.get<int64_t>() < 0 || idValue.get<int64_t>() > INT32_MAX)
                tok::fail("added token id out of range");
            auto flag = [&](const char* name, bool fallback) {
                auto it = a.find(name);
                return it != a.end() && it->is_boolean() ? it->get<bool>() : fallback;
            };
            bool special = flag("special", false);
            impl->added.push_back({int32_t(idValue.get<int64_t>()), a["content"].get<std::string>(), special,
                                   flag("single_word", false), flag("lstrip", false), flag("rstrip", false),
                                   flag("normalized", !special)});
        }
    }
    for (size_t i = 0; i < impl->added.size(); ++i) {
        impl->addedIds[impl->added[i].content] = impl->added[i].id;
        impl->addedById[impl->added[i].id] = i;
    }
    // Tokens matched after normalisation are matched by their normalised text.
    impl->normalizedAdded = impl->added;
    for (auto& a : impl->normalizedAdded)
        if (a.normalized && impl->normalizer) impl->normalizer->normalize(a.content);
    impl->raw = makeMatcher(impl->added, false);
    impl->normalizedMatcher = makeMatcher(impl->normalizedAdded, true);
    impl->rawOrdinary = makeMatcher(impl->added, false, false);
    impl->normalizedOrdinary = makeMatcher(impl->normalizedAdded, true, false);
    std::vector<std::string_view> specials;
    for (const auto& a : impl->added) specials.push_back(a.special ? std::string_view(a.content) : std::string_view());
    impl->specials = tok::AddedTokenMatcher(specials);
    return impl;
}

}  // namespace

Tokenizer Tokenizer::fromJSON(std::string_view text) { return Tokenizer(build(parseTokenizerJSON(text))); }

Tokenizer Tokenizer::fromFolder(const std::filesystem::path& folder) {
    sys::SmallFile file = sys::SmallFile::read(folder / "tokenizer.json", maxFileBytes);
    switch (file.status) {
        case sys::SmallFile::Status::ok: break;
        case sys::SmallFile::Status::absent: case sys::SmallFile::Status::notRegular:
            throw Failure("tokenizer.json is missing from the model folder");
        case sys::SmallFile::Status::tooLarge: throw Failure("tokenizer.json is too large");
        case sys::SmallFile::Status::unreadable: throw Failure("tokenizer.json cannot be read");
    }
    // The text goes before the tables are built from its document.
    json document = parseTokenizerJSON(file.bytes);
    file = {};
    Tokenizer t(build(document));
    document = {};
    std::optional<json> config;
    try {
        config = readFolderJSON(folder / "tokenizer_config.json");
    } catch (const ModelFolder::Failure& e) {
        throw Failure(e.description());
    }
    if (config && config->is_object()) {
        auto impl = std::const_pointer_cast<Impl>(t.impl_);
        impl->bos = configToken(*config, "bos_token");
        impl->eos = configToken(*config, "eos_token");
    }
    return t;
}

std::vector<int32_t> Tokenizer::Impl::encode(std::string_view input, bool addSpecialTokens, bool matchSpecial,
                                             std::span<const std::pair<size_t, size_t>> ordinary) const {
    std::string owned;
    input = validUtf8(input, owned);
    std::vector<std::pair<std::string, std::optional<int32_t>>> rawPieces;
    std::vector<bool> rawStart;
    splitAdded(matchSpecial ? raw : rawOrdinary, added, input, 0, rawPieces, rawStart, ordinary);

    std::vector<int32_t> ids;
    std::vector<tok::Piece> pieces;
    size_t offset = 0;  // of the raw piece in `input`
    for (size_t r = 0; r < rawPieces.size(); ++r) {
        auto& [textPiece, rawId] = rawPieces[r];
        size_t pieceStart = offset;
        offset += textPiece.size();
        if (rawId) {
            ids.push_back(*rawId);
            continue;
        }
        // Ordinary text keeps its characters through normalisation too.
        bool plain = !matchSpecial || overlaps(ordinary, pieceStart, offset);
        std::string normalized = std::move(textPiece);
        if (normalizer) normalizer->normalize(normalized);
        std::vector<std::pair<std::string, std::optional<int32_t>>> parts;
        std::vector<bool> partStart;
        splitAdded(plain ? normalizedOrdinary : normalizedMatcher, normalizedAdded, normalized, rawStart[r] ? 0 : 1,
                   parts, partStart);
        for (size_t p = 0; p < parts.size(); ++p) {
            if (parts[p].second) {
                ids.push_back(*parts[p].second);
                continue;
            }
            pieces.clear();
            pieces.push_back({std::move(parts[p].first), bool(partStart[p])});
            if (preTokenizer) preTokenizer->split(pieces);
            for (const auto& piece : pieces) model->tokenize(piece.text, ids);
        }
    }
    if (addSpecialTokens && postProcessor) postProcessor->process(ids);
    return ids;
}

std::vector<int32_t> Tokenizer::encode(std::string_view text, bool addSpecialTokens, bool matchSpecial) const {
    return impl_->encode(text, addSpecialTokens, matchSpecial, {});
}

// Marks are a noncharacter followed by a private-use character naming the
// added token (or a second noncharacter for the noncharacter itself). They
// survive what templates do to texts (trim, replace, JSON); a mark that a
// template cuts apart becomes nothing, never a control token.
namespace {

constexpr char32_t markLead = 0xFDD0;
constexpr char32_t firstCode = 0xF0000;  // planes 15 and 16: 131,068 characters

bool readMark(std::string_view s, size_t& i, char32_t& next) {
    size_t k = i;
    if (text::decodeNext(s, k) != markLead) return false;
    next = k < s.size() ? text::decodeNext(s, k) : 0;
    i = k;
    return true;
}

}  // namespace

std::string Tokenizer::markOrdinary(std::string_view outside) const {
    const Impl& im = *impl_;
    std::string owned;
    outside = validUtf8(outside, owned);
    std::string out;
    out.reserve(outside.size());
    size_t pos = 0;
    auto copyPlain = [&](size_t end) {
        // The lead character itself is doubled.
        for (size_t i = pos; i < end;) {
            size_t k = i;
            char32_t c = text::decodeNext(outside, k);
            if (c == markLead) {
                text::appendUtf8(out, markLead);
                text::appendUtf8(out, markLead);
            } else {
                out.append(outside.substr(i, k - i));
            }
            i = k;
        }
        pos = end;
    };
    while (auto hit = im.specials.next(outside, pos)) {
        copyPlain(hit->start);
        text::appendUtf8(out, markLead);
        text::appendUtf8(out, firstCode + char32_t(hit->token));
        pos = hit->start + hit->length;
    }
    copyPlain(outside.size());
    return out;
}

std::vector<int32_t> Tokenizer::encodePrompt(std::string_view rendered) const {
    const Impl& im = *impl_;
    std::string owned;
    rendered = validUtf8(rendered, owned);
    std::string text;
    text.reserve(rendered.size());
    std::vector<std::pair<size_t, size_t>> ordinary;
    for (size_t i = 0; i < rendered.size();) {
        size_t at = rendered.find("\xEF\xB7\x90", i);  // the lead character in UTF-8
        if (at == std::string_view::npos) at = rendered.size();
        text.append(rendered.substr(i, at - i));
        i = at;
        char32_t next = 0;
        if (i == rendered.size() || !readMark(rendered, i, next)) break;
        if (next == markLead) {
            text::appendUtf8(text, markLead);
        } else if (next >= firstCode && next - firstCode < im.added.size() && im.added[next - firstCode].special) {
            ordinary.emplace_back(text.size(), text.size() + im.added[next - firstCode].content.size());
            text += im.added[next - firstCode].content;
        } else if (next != 0) {
            // A broken mark: the lead goes, the character after it stays.
            text::appendUtf8(text, next);
        }
    }
    return im.encode(text, false, true, ordinary);
}

std::string Tokenizer::decode(std::span<const int32_t> ids, bool skipSpecialTokens) const {
    const Impl& im = *impl_;
    std::vector<std::string> tokens;
    tokens.reserve(ids.size());
    for (int32_t id : ids) {
        if (auto it = im.addedById.find(id); it != im.addedById.end()) {
            const auto& a = im.added[it->second];
            if (skipSpecialTokens && a.special) continue;
            tokens.push_back(a.content);
        } else if (const std::string* t = im.model->idToToken(id)) {
            tokens.push_back(*t);
        }
    }
    if (!im.decoder) {
        std::string joined;
        for (size_t i = 0; i < tokens.size(); ++i) joined += (i ? " " : "") + tokens[i];
        return joined;
    }
    im.decoder->decode(tokens);
    std::string out;
    for (const auto& t : tokens) out += t;
    return out;
}

std::optional<int32_t> Tokenizer::tokenToId(std::string_view token) const {
    if (auto it = impl_->addedIds.find(std::string(token)); it != impl_->addedIds.end()) return it->second;
    return impl_->model->tokenToId(token);
}

std::optional<std::string> Tokenizer::idToToken(int32_t id) const {
    if (auto it = impl_->addedById.find(id); it != impl_->addedById.end()) return impl_->added[it->second].content;
    if (const std::string* t = impl_->model->idToToken(id)) return *t;
    return std::nullopt;
}

size_t Tokenizer::vocabSize() const {
    size_t n = impl_->model->size();
    for (const auto& a : impl_->added) n = std::max(n, size_t(a.id) + 1);
    return n;
}

bool Tokenizer::isSpecial(int32_t id) const {
    auto it = impl_->addedById.find(id);
    return it != impl_->addedById.end() && impl_->added[it->second].special;
}

const std::optional<std::string>& Tokenizer::bosToken() const { return impl_->bos; }
const std::optional<std::string>& Tokenizer::eosToken() const { return impl_->eos; }

// --- added tokens ---------------------------------------------------------------------

tok::AddedTokenMatcher::AddedTokenMatcher(const std::vector<std::string_view>& contents) {
    std::vector<std::pair<std::string, int32_t>> sorted;
    for (size_t i = 0; i < contents.size(); ++i)
        if (!contents[i].empty()) sorted.emplace_back(std::string(contents[i]), int32_t(i));
    std::sort(sorted.begin(), sorted.end());
    empty_ = sorted.empty();
    if (!empty_) trie_.build(sorted);
}

std::optional<tok::AddedTokenMatcher::Match> tok::AddedTokenMatcher::next(std::string_view s, size_t from,
                                                                          uint64_t* steps) const {
    if (empty_) return std::nullopt;
    for (size_t i = from; i < s.size(); ++i) {
        if ((uint8_t(s[i]) & 0xC0) == 0x80) continue;  // tokens begin at character starts
        std::optional<Match> longest;
        size_t walked = trie_.prefixes(s.substr(i), [&](size_t length, int32_t token) {
            longest = Match{i, length, size_t(token)};
        });
        if (steps) *steps += walked;
        if (longest) return longest;
    }
    return std::nullopt;
}

// --- streaming ------------------------------------------------------------------------

StreamingDetokenizer::StreamingDetokenizer(Tokenizer tokenizer, bool skipSpecialTokens)
    : tokenizer_(std::move(tokenizer)), skipSpecial_(skipSpecialTokens) {}

std::string StreamingDetokenizer::push(int32_t id) {
    ids_.push_back(id);
    std::string text = tokenizer_.decode(ids_, skipSpecial_);
    // A text ending in U+FFFD may be a character whose bytes are still coming.
    // No character takes more than four byte tokens, so a longer run of
    // unfinished bytes is handed out as it decodes, which also keeps the window
    // (and the cost of each push) small.
    size_t pending = ids_.size() - prefixIds_;
    // Keep the ids just handed out as context: decoders look at neighbours
    // (a leading space is dropped only at the very start, bytes join up).
    auto advance = [&] {
        ids_.erase(ids_.begin(), ids_.begin() + std::ptrdiff_t(prefixIds_));
        prefix_ = tokenizer_.decode(ids_, skipSpecial_);
        prefixIds_ = ids_.size();
    };
    if (text.size() <= prefix_.size()) {
        if (pending > maxPendingIds) advance();  // ids that add no text (skipped special tokens)
        return {};
    }
    if (text.ends_with("\xEF\xBF\xBD") && pending <= maxPendingIds) return {};
    std::string fresh;
    if (text.starts_with(prefix_)) {
        fresh = text.substr(prefix_.size());
    } else if (pending > maxPendingIds) {
        // The decoder rewrote text already handed out; hand out what follows
        // its length rather than hold the window open for ever.
        fresh = text.substr(std::min(prefix_.size(), text.size()));
    } else {
        return {};
    }
    advance();
    return fresh;
}

std::string StreamingDetokenizer::finish() {
    std::string text = tokenizer_.decode(ids_, skipSpecial_);
    // When the held ids change how the text already handed out decodes (a
    // cut character after a whole one of byte tokens), they are decoded on
    // their own: what they stand for is still shown, as U+FFFD.
    std::string rest = text.starts_with(prefix_)
                           ? text.substr(prefix_.size())
                           : tokenizer_.decode(std::span(ids_).subspan(prefixIds_), skipSpecial_);
    ids_.clear();
    prefix_.clear();
    prefixIds_ = 0;
    return rest;
}

}  // namespace ovrane::runtime
