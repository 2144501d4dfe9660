// The two vocabulary models of tokenizer.json: BPE (byte-level and the
// SentencePiece style with byte fallback) and Unigram.
#include "tokenizer_parts.h"

#include "folder/folder_json.h"
#include "ovrane/kit/text/text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <limits>
#include <queue>
#include <mutex>
#include <shared_mutex>

namespace ovrane::runtime::tok {

namespace {

// Checks in 64 bits before narrowing, so 2147483647 passes and 2147483648 is refused. An unsigned
// number too big for int64_t turns negative in the conversion and fails the lower bound.
int32_t idValue(const json& v) {
    if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() > INT32_MAX) fail("vocabulary id out of range");
    return int32_t(v.get<int64_t>());
}

// A model's vocabulary both ways: the token-to-id map, and the id-to-token
// table pointing at the map's keys (which stay where they are) so that each
// token is held once.
class Vocabulary : public Model {
public:
    Vocabulary() = default;
    Vocabulary(const Vocabulary&) = delete;  // the id table points into ids_
    Vocabulary& operator=(const Vocabulary&) = delete;

    std::optional<int32_t> tokenToId(std::string_view token) const override {
        auto it = ids_.find(std::string(token));
        if (it == ids_.end()) return std::nullopt;
        return it->second;
    }
    // Null stands both for an id out of range and for a gap in the table, so callers must test the
    // result; Tokenizer::decode drops such ids.
    const std::string* idToToken(int32_t id) const override {
        if (id < 0 || size_t(id) >= byId_.size()) return nullptr;
        return byId_[size_t(id)];
    }
    // The highest id plus one, gaps included: a vocabulary with only ids 0 and 5 has size 6.
    size_t size() const override { return byId_.size(); }

protected:
    // Ids index a vector, so a file may not name ids far beyond its number of
    // `entries` (which would make the table huge).
    void place(std::string token, int32_t id, size_t entries) {
        // With 100 entries the highest id allowed is 4 * 100 + 4096 = 4496. The check must come
        // before the resize, which allocates as much as the id asks for.
        if (size_t(id) > 4 * entries + 4096) fail("vocabulary ids are too sparse");
        if (byId_.size() <= size_t(id)) byId_.resize(size_t(id) + 1);
        // Pointers to keys of an unordered_map survive rehashing, so later inserts leave the table
        // valid; erasing from ids_ would not. A token placed twice keeps its last id in the map,
        // while both ids lead back to its text.
        byId_[size_t(id)] = &ids_.insert_or_assign(std::move(token), id).first->first;
    }

    std::unordered_map<std::string, int32_t> ids_;
    std::vector<const std::string*> byId_;  // null for ids no token has
};

// Byte 10 gives "<0x0A>": six characters and the terminator, which fit the buffer. The digits are
// upper case and must match the vocabulary's spelling exactly.
std::string byteToken(uint8_t b) {
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", b);
    return name;
}

// Judges by the lead byte alone: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4. It does
// not look at the bytes that follow, so callers cap the result at what is left of the text.
size_t charLength(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

// Merge rules by pair of ids: an open-addressing table, looked up once or
// twice per symbol of every word, so it is kept flat.
class MergeTable {
public:
    struct Rule {
        int32_t rank, merged;
    };
    // The capacity is a power of two, which the masks in the probing rely on, and at least twice
    // the number of rules: 8 rules fit in 16 slots, 9 need 32. At least half the slots therefore
    // stay empty, and that is what ends the probe loops here and in find().
    void build(const std::vector<std::pair<uint64_t, Rule>>& rules) {
        size_t capacity = 16;
        while (capacity < rules.size() * 2) capacity *= 2;
        // Must precede the loop, since slot() takes its mask from the size of keys_.
        keys_.assign(capacity, empty);
        rules_.assign(capacity, Rule{0, 0});
        for (const auto& [k, r] : rules) {
            size_t i = slot(k);
            while (keys_[i] != empty && keys_[i] != k) i = (i + 1) & (capacity - 1);
            if (keys_[i] == empty) {  // the first rule of a pair wins
                keys_[i] = k;
                rules_[i] = r;
            }
        }
    }
    // Walks the same probe sequence as build(), so the first empty slot proves that the pair has
    // no rule. The pointer stays valid until the table is built again.
    const Rule* find(uint64_t k) const {
        if (keys_.empty()) return nullptr;
        for (size_t i = slot(k);; i = (i + 1) & (keys_.size() - 1)) {
            if (keys_[i] == k) return &rules_[i];
            if (keys_[i] == empty) return nullptr;
        }
    }

private:
    static constexpr uint64_t empty = ~uint64_t(0);  // never a pair of valid ids
    size_t slot(uint64_t k) const { return size_t((k * 0x9E3779B97F4A7C15ull) >> 20) & (keys_.size() - 1); }
    std::vector<uint64_t> keys_;
    std::vector<Rule> rules_;
};

// Splits a word into single-character symbols, then joins neighbours by merge rule until no rule
// applies. The tables are filled in the constructor and only read afterwards; the word cache is
// the one part that tokenize() changes, under its own mutex.
class BPE : public Vocabulary {
public:
    explicit BPE(const json& j) {
        const json& vocab = j.at("vocab");
        if (!vocab.is_object()) fail("BPE vocab is not an object");
        // The vocabulary comes first: the unknown token, the byte tokens and the merges below are
        // all resolved through ids_.
        for (auto& [token, id] : vocab.items()) place(token, idValue(id), vocab.size());
        // A missing member and a null both read as empty, which means "none" for the prefix, the
        // suffix and the unknown token alike; a member of another type is refused.
        auto text = [&](const char* name) -> std::string {
            auto it = j.find(name);
            if (it == j.end() || it->is_null()) return {};
            if (!it->is_string()) fail(std::string(name) + " is not a text");
            return it->get<std::string>();
        };
        prefix_ = text("continuing_subword_prefix");
        suffix_ = text("end_of_word_suffix");
        std::string unk = text("unk_token");
        if (!unk.empty()) {
            if (auto it = ids_.find(unk); it != ids_.end()) unk_ = it->second;
            else fail("unk_token is not in the vocabulary");
        }
        auto flag = [&](const char* name) {
            auto it = j.find(name);
            return it != j.end() && it->is_boolean() && it->get<bool>();
        };
        fuseUnk_ = flag("fuse_unk");
        byteFallback_ = flag("byte_fallback");
        ignoreMerges_ = flag("ignore_merges");
        if (auto d = j.find("dropout"); d != j.end() && !d->is_null() && !(d->is_number() && d->get<double>() == 0.0))
            fail("BPE dropout is not supported");
        // Resolved once so that merge() needs no string per byte; -1 marks a byte without a token.
        for (int b = 0; b < 256; ++b) {
            auto it = ids_.find(byteToken(uint8_t(b)));
            byteIds_[size_t(b)] = it == ids_.end() ? -1 : it->second;
        }
        const json& merges = j.at("merges");
        if (!merges.is_array()) fail("BPE merges is not a list");
        // The rank is the rule's position in the file, and a lower rank is applied first, so the
        // order of the list matters.
        int32_t rank = 0;
        std::vector<std::pair<uint64_t, MergeTable::Rule>> rules;
        for (const auto& m : merges) {
            std::string a, b;
            if (m.is_string()) {
                const std::string& s = m.get_ref<const std::string&>();
                size_t space = s.find(' ');
                // The text form must hold exactly one space. Tokens that contain a space
                // themselves can only be given in the array form.
                if (space == std::string::npos || s.find(' ', space + 1) != std::string::npos)
                    fail("merge " + quoteShort(s) + " is not two tokens");
                a = s.substr(0, space);
                b = s.substr(space + 1);
            } else if (m.is_array() && m.size() == 2 && m[0].is_string() && m[1].is_string()) {
                a = m[0].get<std::string>();
                b = m[1].get<std::string>();
            } else {
                fail("merge is neither \"a b\" nor [a, b]");
            }
            auto ia = ids_.find(a), ib = ids_.find(b);
            if (ia == ids_.end() || ib == ids_.end()) fail("merge of tokens outside the vocabulary: " + quoteShort(a) + " " + quoteShort(b));
            // The right part loses its continuation prefix when joined: with prefix "##", "un" and
            // "##able" make "unable". An empty prefix matches every text and removes nothing.
            std::string merged = a + (b.starts_with(prefix_) ? b.substr(prefix_.size()) : b);
            auto im = ids_.find(merged);
            if (im == ids_.end()) fail("merge result outside the vocabulary: " + quoteShort(merged));
            // Ids rather than texts go into the table, so a merge step in merge() costs one lookup
            // and builds no string.
            rules.push_back({key(ia->second, ib->second), {rank, im->second}});
            ++rank;
        }
        merges_.build(rules);
        // Single characters of the vocabulary by scalar value, for the first
        // split of each word (no prefix or suffix rules apply to them).
        if (prefix_.empty() && suffix_.empty())
            for (const auto& [token, id] : ids_) {
                size_t i = 0;
                if (!token.empty() && text::isValidUtf8(token)) {
                    char32_t c = text::decodeNext(token, i);
                    if (i == token.size()) charIds_[uint32_t(c)] = id;
                }
            }
    }

    // Appends to `out`, which may already hold the ids of earlier pieces. Safe to call from
    // several threads at once, as the cache is the only state it writes.
    void tokenize(std::string_view word, std::vector<int32_t>& out) const override {
        if (word.empty()) return;
        // Short words repeat (pre-tokenized text is mostly words): their ids
        // are kept, up to a bound on the number of entries.
        if (word.size() <= maxCachedWord) {
            // Readers share the lock, and it is released before merge() runs. Two threads may then
            // work out the same word; emplace keeps the first entry, and both results are equal.
            std::shared_lock lock(cacheMutex_);
            if (auto it = cache_.find(word); it != cache_.end()) {
                out.insert(out.end(), it->second.begin(), it->second.end());
                return;
            }
        }
        // Marks where this word's ids begin, so that only they go into the cache and not what
        // `out` held before.
        size_t first = out.size();
        merge(word, out);
        if (word.size() <= maxCachedWord) {
            std::unique_lock lock(cacheMutex_);
            // A full cache is emptied as a whole, which needs no record of use; the words in use
            // come back as they are met.
            if (cache_.size() >= maxCacheEntries) cache_.clear();
            cache_.emplace(std::string(word), std::vector<int32_t>(out.begin() + std::ptrdiff_t(first), out.end()));
        }
    }

    void merge(std::string_view word, std::vector<int32_t>& out) const {
        // Only a word that is a token as a whole ends here; one that is not goes on to the split
        // and the merges below.
        if (ignoreMerges_) {
            if (auto it = ids_.find(std::string(word)); it != ids_.end()) {
                out.push_back(it->second);
                return;
            }
        }
        // Symbols of the word as a linked list; merges are applied lowest rank
        // first (leftmost among equals) through a heap, so a long word costs
        // n log n, not n squared.
        struct Symbol {
            int32_t id;
            // Indices into `symbols`, with -1 for no neighbour. Merged symbols stay in the vector
            // and are only unlinked, so positions held in the queue keep their meaning.
            int32_t prev, next;
            bool alive;
        };
        std::vector<Symbol> symbols;
        symbols.reserve(word.size());
        int32_t pendingUnk = -1;  // an unknown run not yet added
        // Links to the symbol after it before that exists; the last link is cut once all symbols
        // are in.
        auto add = [&](int32_t id) {
            int32_t index = int32_t(symbols.size());
            symbols.push_back({id, index - 1, index + 1, true});
        };
        // Has to run before a known symbol is added, or the unknown run would land after it.
        auto flushUnk = [&] {
            if (pendingUnk >= 0) add(pendingUnk);
            pendingUnk = -1;
        };
        std::string scratch;
        for (size_t i = 0; i < word.size();) {
            size_t start = i;
            i += std::min(charLength(uint8_t(word[i])), word.size() - i);
            std::string_view c = word.substr(start, i - start);
            // charIds_ is filled only when there is neither prefix nor suffix, so this branch
            // takes the plain vocabularies and the other one looks up the character with its
            // affixes.
            if (!charIds_.empty() || (prefix_.empty() && suffix_.empty())) {
                size_t k = 0;
                char32_t scalar = text::decodeNext(c, k);
                if (auto it = charIds_.find(uint32_t(scalar)); it != charIds_.end()) {
                    flushUnk();
                    add(it->second);
                    continue;
                }
            } else {
            scratch.clear();
            // The first character of a word goes without the prefix and the last one takes the
            // suffix; a word of one character gets the suffix only.
            if (start > 0) scratch += prefix_;
            scratch += c;
            if (i == word.size()) scratch += suffix_;
            if (auto it = ids_.find(scratch); it != ids_.end()) {
                flushUnk();
                add(it->second);
                continue;
            }
            }
            // All bytes of the character need a token, otherwise none is used and the character
            // counts as unknown.
            if (byteFallback_ &&
                std::all_of(c.begin(), c.end(), [&](char b) { return byteIds_[uint8_t(b)] >= 0; })) {
                flushUnk();
                for (char b : c) add(byteIds_[uint8_t(b)]);
                continue;
            }
            if (unk_) {
                // Two unknown characters in a row give one id with fuse_unk, as the pending one
                // stands for both; without it the first is flushed and a second becomes pending.
                if (!(pendingUnk >= 0 && fuseUnk_)) {
                    flushUnk();
                    pendingUnk = *unk_;
                }
            }
        }
        flushUnk();
        if (symbols.empty()) return;
        symbols.back().next = -1;

        struct Candidate {
            int32_t rank, pos, newId;
            // Together with std::greater this puts the lowest rank on top, and the leftmost
            // position among equal ranks.
            bool operator>(const Candidate& o) const { return rank != o.rank ? rank > o.rank : pos > o.pos; }
        };
        std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> queue;
        // Queues the pair that starts at `pos`, if a rule joins it. Entries are not withdrawn when
        // a neighbour changes; the loop below tests each one when it comes up.
        auto consider = [&](int32_t pos) {
            int32_t next = symbols[size_t(pos)].next;
            if (next < 0) return;
            if (const auto* rule = merges_.find(key(symbols[size_t(pos)].id, symbols[size_t(next)].id)))
                queue.push({rule->rank, pos, rule->merged});
        };
        for (int32_t p = 0; p + 1 < int32_t(symbols.size()); ++p) consider(p);
        while (!queue.empty()) {
            Candidate top = queue.top();
            queue.pop();
            Symbol& left = symbols[size_t(top.pos)];
            // Skips outdated entries. In "abc" with rules a+b (rank 0) and b+c (rank 1), the first
            // merge takes in b, so the queued entry for b+c finds its left symbol dead.
            if (!left.alive || left.next < 0) continue;
            Symbol& right = symbols[size_t(left.next)];
            // The left symbol may be alive but changed, or have a new neighbour, so the pair is
            // looked up afresh and must still give the queued result.
            const auto* rule = merges_.find(key(left.id, right.id));
            if (!rule || rule->merged != top.newId) continue;
            // The left symbol takes the merged id and the right one is unlinked. The references
            // stay valid because `symbols` no longer grows here.
            left.id = top.newId;
            right.alive = false;
            left.next = right.next;
            if (right.next >= 0) symbols[size_t(right.next)].prev = top.pos;
            // Only the pairs on either side of the merged symbol are new, so only these two are
            // queued.
            if (left.prev >= 0) consider(left.prev);
            consider(top.pos);
        }
        // Symbol 0 is always the head of the list, since a merge only removes the right one of a
        // pair.
        for (int32_t p = 0; p >= 0; p = symbols[size_t(p)].next) out.push_back(symbols[size_t(p)].id);
    }

private:
    // The left id fills the upper half, so (1, 2) and (2, 1) have different keys. Ids are never
    // negative, which keeps the all-ones value free to mark empty slots.
    static uint64_t key(int32_t a, int32_t b) { return (uint64_t(uint32_t(a)) << 32) | uint32_t(b); }

    static constexpr size_t maxCachedWord = 64;
    static constexpr size_t maxCacheEntries = 100000;
    // Lets the cache be searched with a string_view, so a hit needs no copy of the word.
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    mutable std::shared_mutex cacheMutex_;
    mutable std::unordered_map<std::string, std::vector<int32_t>, Hash, std::equal_to<>> cache_;

    MergeTable merges_;
    std::unordered_map<uint32_t, int32_t> charIds_;
    std::array<int32_t, 256> byteIds_{};
    std::optional<int32_t> unk_;
    std::string prefix_, suffix_;
    bool fuseUnk_ = false, byteFallback_ = false, ignoreMerges_ = false;
};

// Chooses the split of a text whose pieces have the highest total score. The trie finds the pieces
// at each position and scores_ is indexed by id, which here is the position in the vocabulary
// list.
class Unigram : public Vocabulary {
public:
    explicit Unigram(const json& j) {
        const json& vocab = j.at("vocab");
        if (!vocab.is_array()) fail("Unigram vocab is not a list");
        double minScore = std::numeric_limits<double>::infinity();
        for (size_t i = 0; i < vocab.size(); ++i) {
            const json& entry = vocab[i];
            if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_number())
                fail("Unigram entry is not [piece, score]");
            if (i > size_t(INT32_MAX)) fail("Unigram vocabulary too large");
            double score = entry[1].get<double>();
            place(entry[0].get<std::string>(), int32_t(i), vocab.size());
            scores_.push_back(score);
            minScore = std::min(minScore, score);
        }
        if (auto u = j.find("unk_id"); u != j.end() && !u->is_null()) {
            int32_t id = idValue(*u);
            if (size_t(id) >= byId_.size()) fail("unk_id is outside the vocabulary");
            unk_ = id;
        }
        if (auto b = j.find("byte_fallback"); b != j.end() && b->is_boolean()) byteFallback_ = b->get<bool>();
        // An unknown character scores 10 below the worst piece: with a lowest score of -12.5 it
        // gets -22.5, so the path takes one only where known pieces do no better.
        unkScore_ = minScore - 10.0;
        // The unknown piece itself scores as an unknown character.
        if (unk_) scores_[size_t(*unk_)] = unkScore_;
        // The trie needs its pieces sorted. They come from ids_, so a piece listed twice is there
        // once, with its last id.
        std::vector<std::pair<std::string, int32_t>> sorted;
        sorted.reserve(ids_.size());
        for (const auto& [piece, id] : ids_)
            if (!piece.empty()) sorted.emplace_back(piece, id);
        std::sort(sorted.begin(), sorted.end());
        trie_.build(sorted);
    }

    void tokenize(std::string_view s, std::vector<int32_t>& out) const override {
        if (s.empty()) return;
        // Viterbi over a lattice of every piece found at every character start.
        // A node's best predecessor is the first, in order of position, with the
        // highest score once the node's own score is added: ties (also those
        // that rounding makes) go to the earlier split.
        struct Node {
            int32_t id;
            size_t start;
            double score, best;
            int32_t prev;
        };
        // Node 0 is the start of the text. It has no piece, and the walk back at the end stops at
        // it.
        std::vector<Node> nodes{{-1, 0, 0.0, 0.0, -1}};
        // For each byte position, the nodes that end there: the possible predecessors of a piece
        // that starts there.
        std::vector<std::vector<int32_t>> endingAt(s.size() + 1);
        endingAt[0].push_back(0);
        // Adds a node and settles its best predecessor at once. That is final because positions
        // are visited in ascending order, so every node ending at `start` already exists. With a =
        // -1, b = -1.5 and ab = -2, the text "ab" reaches its end at -2.5 through a and b and at
        // -2 through ab, which wins.
        auto link = [&](int32_t id, size_t start, size_t len, double score) {
            const auto& left = endingAt[start];
            if (left.empty()) fail("unigram lattice has a gap");
            int32_t bestPrev = -1;
            double best = 0;
            for (int32_t l : left) {
                double candidate = nodes[size_t(l)].best + score;
                if (bestPrev < 0 || candidate > best) {
                    bestPrev = l;
                    best = candidate;
                }
            }
            nodes.push_back({id, start, score, best, bestPrev});
            endingAt[start + len].push_back(int32_t(nodes.size() - 1));
        };
        for (size_t at = 0; at < s.size();) {
            size_t charLen = std::min(charLength(uint8_t(s[at])), s.size() - at);
            bool single = false;
            trie_.prefixes(s.substr(at), [&](size_t len, int32_t id) {
                link(id, at, len, scores_[size_t(id)]);
                if (len == charLen) single = true;
            });
            // Each character gets a node of exactly its own length, even where a longer piece
            // matched. Without it the next character could have no predecessor, and link() would
            // fail.
            if (!single) {
                if (!unk_) fail("text has a character outside the vocabulary and there is no unk_id");
                link(*unk_, at, charLen, unkScore_);
            }
            at += charLen;
        }
        // A node of no length and score 0 that picks the best of the nodes reaching the end of the
        // text. It must be added last, as the walk back begins at nodes.back().
        link(-1, s.size(), 0, 0.0);  // the end
        std::vector<int32_t> pathIds;
        for (int32_t n = nodes.back().prev; n > 0; n = nodes[size_t(n)].prev) pathIds.push_back(n);
        std::reverse(pathIds.begin(), pathIds.end());
        std::vector<std::pair<std::string, int32_t>> raw;
        for (size_t k = 0; k < pathIds.size(); ++k) {
            const Node& node = nodes[size_t(pathIds[k])];
            size_t end = k + 1 < pathIds.size() ? nodes[size_t(pathIds[k + 1])].start : s.size();
            raw.emplace_back(std::string(s.substr(node.start, end - node.start)), node.id);
        }
        std::vector<std::string> pieces;
        std::string unknown;
        // Neighbouring unknown nodes are joined into one text, so a run of them gives one unknown
        // id, or the bytes of the whole run.
        for (auto& [piece, id] : raw) {
            if (unk_ && id == *unk_) {
                unknown += piece;
                continue;
            }
            if (!unknown.empty()) pieces.push_back(std::exchange(unknown, {}));
            pieces.push_back(std::move(piece));
        }
        if (!unknown.empty()) pieces.push_back(unknown);
        for (const auto& piece : pieces) {
            if (auto it = ids_.find(piece); it != ids_.end()) {
                out.push_back(it->second);
                continue;
            }
            // All or nothing for the run: "é" is the bytes C3 and A9, and if only <0xC3> is in the
            // vocabulary, one id is found for two bytes and the run becomes the unknown id.
            if (byteFallback_) {
                std::vector<int32_t> bytes;
                for (unsigned char b : piece) {
                    auto it = ids_.find(byteToken(b));
                    if (it == ids_.end()) break;
                    bytes.push_back(it->second);
                }
                if (bytes.size() == piece.size()) {
                    out.insert(out.end(), bytes.begin(), bytes.end());
                    continue;
                }
            }
            // Only a joined unknown run gets here, since other pieces are in ids_; such a run
            // exists only when unk_ is set.
            out.push_back(*unk_);
        }
    }

private:
    std::vector<double> scores_;
    std::optional<int32_t> unk_;
    bool byteFallback_ = false;
    double unkScore_ = 0;
    PieceTrie trie_;
};

}  // namespace

// A model without a type is taken as BPE when it has merges. The JSON library's exceptions for
// missing members are turned into this module's own failure.
std::unique_ptr<Model> makeModel(const json& j) {
    if (!j.is_object()) fail("model is not an object");
    std::string type = j.contains("type") && j["type"].is_string() ? j["type"].get<std::string>() : "";
    if (type.empty() && j.contains("merges")) type = "BPE";
    try {
        if (type == "BPE") return std::make_unique<BPE>(j);
        if (type == "Unigram") return std::make_unique<Unigram>(j);
    } catch (const json::exception& e) {
        fail(std::string("model: ") + e.what());
    }
    fail("unsupported model " + (type.empty() ? std::string("without a type") : quoteShort(type)));
}

// Builds the trie breadth first, so the edges of a node lie side by side and a first index and a
// count describe them. For "a", "ab", "b" the root gets edges a and b to nodes 1 and 2, then node
// 1 gets edge b to node 3.
void PieceTrie::build(const std::vector<std::pair<std::string, int32_t>>& sortedPieces) {
    nodes_.push_back({0, 0, -1});
    struct Work {
        uint32_t node;
        // The pieces in [lo, hi) share their first `depth` bytes, which spell the path to `node`.
        size_t lo, hi, depth;
    };
    std::deque<Work> work{{0, 0, sortedPieces.size(), 0}};
    while (!work.empty()) {
        Work w = work.front();
        work.pop_front();
        // Pieces that end at this node come first in the range, as a text sorts before its
        // extensions. Of equal pieces the last value stays: for added tokens, the highest index.
        size_t lo = w.lo;
        while (lo < w.hi && sortedPieces[lo].first.size() == w.depth) nodes_[w.node].value = sortedPieces[lo++].second;
        nodes_[w.node].firstEdge = uint32_t(labels_.size());
        for (size_t i = lo; i < w.hi;) {
            uint8_t label = uint8_t(sortedPieces[i].first[w.depth]);
            // Sorting puts pieces with the same next byte together, so one scan finds the range of
            // each child.
            size_t j = i;
            while (j < w.hi && uint8_t(sortedPieces[j].first[w.depth]) == label) ++j;
            labels_.push_back(label);
            targets_.push_back(uint32_t(nodes_.size()));
            work.push_back({uint32_t(nodes_.size()), i, j, w.depth + 1});
            nodes_.push_back({0, 0, -1});
            i = j;
        }
        nodes_[w.node].edgeCount = uint32_t(labels_.size()) - nodes_[w.node].firstEdge;
    }
}

}  // namespace ovrane::runtime::tok
