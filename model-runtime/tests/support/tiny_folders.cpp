/*
 * Makes small model folders for tests, whole or broken in one chosen way, from seeded random text
 * and weights. writeModelFolder writes a configuration, weights in one file or in shards with an
 * index, and a tokenizer trained on the spot from mixedText by one of three builders. The sizes in
 * configFor and modelTensors are written separately and must agree, and both leave 16 ids above
 * vocabSize for the tokens the builders add past it. writeBrokenFolder first writes a whole folder
 * and then replaces, edits or removes files, so its second step relies on the names and options of
 * the first.
 */
#include "tiny_folders.h"

#include "safetensors_writer.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

namespace ovrane::runtime::fixtures {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace {

// UTF-8 characters of a text.
std::vector<std::string> chars(const std::string& s) {
    std::vector<std::string> out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        // The lead byte alone gives the length, so the text must be valid UTF-8: "한" starts with
        // 0xED and takes three bytes, "😀" with 0xF0 and takes four.
        size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        out.push_back(s.substr(i, n));
        i += n;
    }
    return out;
}

// GPT-2's reversible map from bytes to printable characters.
std::vector<std::string> byteAlphabet() {
    std::vector<std::string> table(256);
    int extra = 0;
    for (int b = 0; b < 256; ++b) {
        bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
        // Bytes without a printable form take the code points from 256 up in byte order. The space
        // is the 33rd of them and becomes U+0120.
        char32_t c = printable ? char32_t(b) : char32_t(256 + extra++);
        std::string s;
        if (c < 0x80) {
            s += char(c);
        } else {
            // Two bytes are enough here, since 68 bytes are remapped and the highest code point is
            // 323.
            s += char(0xC0 | (c >> 6));
            s += char(0x80 | (c & 0x3F));
        }
        table[b] = s;
    }
    return table;
}

// The byte-level builder does not consult this set, because its alphabet covers all 256 byte
// values.
const std::set<std::string> leftOut = {"한", "😀", "🚀", "→"};  // reach the model only as bytes or unknowns

// One distinct corpus word, held as its current split into symbols. trainMerges joins the symbols
// in place, and count weighs each pair by how often the word occurs.
struct Word {
    std::vector<std::string> symbols;
    size_t count;
};

// Plain BPE training: repeatedly merge the most frequent adjacent pair.
std::vector<std::pair<std::string, std::string>> trainMerges(std::vector<Word>& words, size_t merges) {
    std::vector<std::pair<std::string, std::string>> out;
    while (out.size() < merges) {
        // Pairs are counted afresh each round, as every merge changes the neighbours. The ordered
        // map also settles ties: the smallest pair among equals is met first and wins, so the same
        // words give the same merges.
        std::map<std::pair<std::string, std::string>, size_t> counts;
        for (const auto& w : words)
            for (size_t i = 0; i + 1 < w.symbols.size(); ++i) counts[{w.symbols[i], w.symbols[i + 1]}] += w.count;
        const std::pair<std::string, std::string>* best = nullptr;
        // Starting at 1 means a pair must occur at least twice to be merged. When none does,
        // training ends with fewer merges than asked for.
        size_t bestCount = 1;
        for (const auto& [pair, n] : counts)
            if (n > bestCount) {
                best = &pair;
                bestCount = n;
            }
        if (!best) break;
        auto pair = *best;
        out.push_back(pair);
        for (auto& w : words) {
            std::vector<std::string> next;
            for (size_t i = 0; i < w.symbols.size(); ++i) {
                if (i + 1 < w.symbols.size() && w.symbols[i] == pair.first && w.symbols[i + 1] == pair.second) {
                    next.push_back(pair.first + pair.second);
                    // Steps over the right half as well, so overlapping matches are taken from the
                    // left: "a a a" with the pair (a, a) becomes "aa a".
                    ++i;
                } else {
                    next.push_back(w.symbols[i]);
                }
            }
            w.symbols = std::move(next);
        }
    }
    return out;
}

// Splits at spaces and newlines only, so a tab stays inside a word and is learned as a symbol. The
// sorted map fixes the order of the words, whatever their order in the corpus.
std::map<std::string, size_t> wordCounts(const std::string& corpus) {
    std::map<std::string, size_t> counts;
    std::string word;
    for (char c : corpus) {
        if (c == ' ' || c == '\n') {
            if (!word.empty()) ++counts[word];
            word.clear();
        } else {
            word += c;
        }
    }
    // The last word has no separator after it when the corpus ends in text.
    if (!word.empty()) ++counts[word];
    return counts;
}

// With normalized false the tokenizer looks for the token in the raw text, before its normalizer
// runs. lstrip and rstrip let a match take in the whitespace on that side.
ojson addedToken(int id, const std::string& content, bool special, bool normalized = false, bool lstrip = false,
                 bool rstrip = false) {
    return ojson{{"id", id},         {"content", content}, {"single_word", false}, {"lstrip", lstrip},
                 {"rstrip", rstrip}, {"normalized", normalized}, {"special", special}};
}

// gemmaTemplate writes the first two around each message. Their ids come after the merges, so the
// numbers depend on the corpus and on vocabSize.
const std::vector<std::string> gemmaControls = {"<|turn>", "<turn|>", "<|tool_call>", "<tool_call|>",
                                                "<|tool_response>", "<tool_response|>", "<|\"|>"};

// Ids run in one sequence: 0 to 255 for the bytes, then the merged pieces, then three special
// tokens and "[code]". A vocabSize of 256 or less gives no merges, and the four added tokens
// always come on top of it.
std::string byteLevelTokenizer(const std::string& corpus, size_t vocabSize) {
    auto alphabet = byteAlphabet();
    ojson vocab = ojson::object();
    int next = 0;
    for (const auto& s : alphabet) vocab[s] = next++;
    std::vector<Word> words;
    for (const auto& [w, n] : wordCounts(corpus)) {
        // Every word is trained with a space before it, as the ByteLevel pre-tokenizer keeps a
        // space with the word that follows.
        std::string spaced = " " + w;
        Word word{{}, n};
        // The unsigned type matters: bytes of Korean text are above 127 and would be negative
        // indexes as signed characters.
        for (unsigned char b : spaced) word.symbols.push_back(alphabet[b]);
        words.push_back(std::move(word));
    }
    auto merges = trainMerges(words, vocabSize > 256 ? vocabSize - 256 : 0);
    ojson mergeList = ojson::array();
    for (const auto& [a, b] : merges) {
        // Two different merges can spell the same piece, such as "a" + "bc" and "ab" + "c". Both
        // stay in the merge list, but the piece gets one id and next does not skip a number.
        if (!vocab.contains(a + b)) vocab[a + b] = next++;
        // The two halves are parted by a space. That is unambiguous because the alphabet writes
        // the space byte as U+0120, so no half contains a real one.
        mergeList.push_back(a + " " + b);
    }
    ojson added = ojson::array();
    for (const char* special : {"<|endoftext|>", "<|im_start|>", "<|im_end|>"}) {
        added.push_back(addedToken(next, special, true));
        vocab[special] = next++;
    }
    // Not special, and it takes in whitespace on its right, unlike the "[code]" of the
    // sentencePieceBPETokenizer.
    added.push_back(addedToken(next, "[code]", false, false, false, true));
    vocab["[code]"] = next++;
    // A single text gets <|endoftext|> in front, while a pair gets no special token. The id is
    // read back from vocab because it moves with the number of merges.
    ojson t = {
        {"version", "1.0"},
        {"truncation", nullptr},
        {"padding", nullptr},
        {"added_tokens", added},
        {"normalizer", {{"type", "NFC"}}},
        {"pre_tokenizer",
         {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", true}, {"use_regex", true}}},
        {"post_processor",
         {{"type", "TemplateProcessing"},
          {"single", ojson::array({ojson{{"SpecialToken", {{"id", "<|endoftext|>"}, {"type_id", 0}}}},
                                   ojson{{"Sequence", {{"id", "A"}, {"type_id", 0}}}}})},
          {"pair", ojson::array({ojson{{"Sequence", {{"id", "A"}, {"type_id", 0}}}},
                                 ojson{{"Sequence", {{"id", "B"}, {"type_id", 1}}}}})},
          {"special_tokens",
           {{"<|endoftext|>",
             {{"id", "<|endoftext|>"}, {"ids", {vocab["<|endoftext|>"]}}, {"tokens", {"<|endoftext|>"}}}}}}}},
        {"decoder", {{"type", "ByteLevel"}, {"add_prefix_space", true}, {"trim_offsets", true}, {"use_regex", true}}},
        {"model",
         {{"type", "BPE"},
          {"dropout", nullptr},
          {"unk_token", nullptr},
          {"continuing_subword_prefix", nullptr},
          {"end_of_word_suffix", nullptr},
          {"fuse_unk", false},
          {"byte_fallback", false},
          {"ignore_merges", false},
          {"vocab", vocab},
          {"merges", mergeList}}}};
    return t.dump(1);
}

// Ids run from four special tokens through 256 byte tokens, the corpus characters and the merged
// pieces to the control tokens and "[code]". The characters are always kept, so a small vocabSize
// cuts merges and not characters.
std::string sentencePieceBPETokenizer(const std::string& corpus, size_t vocabSize) {
    ojson vocab = ojson::object();
    int next = 0;
    ojson added = ojson::array();
    // The order fixes the ids. <bos> must stay third, since the post-processor below states its id
    // as 2, and <eos> second, to match the eos_token_id of 1 in configFor.
    for (const char* special : {"<pad>", "<eos>", "<bos>", "<unk>"}) {
        added.push_back(addedToken(next, special, true));
        vocab[special] = next++;
    }
    // byte_fallback needs these names: a character without an id is spelled by its UTF-8 bytes,
    // "한" as <0xED><0x95><0x9C>. They take ids 4 to 259.
    for (int b = 0; b < 256; ++b) {
        char name[8];
        std::snprintf(name, sizeof name, "<0x%02X>", b);
        vocab[name] = next++;
    }
    std::set<std::string> alphabet;
    std::vector<Word> words;
    for (const auto& [w, n] : wordCounts(corpus)) {
        // The mark stands for the space before a word, which the normalizer below turns into the
        // same character.
        Word word{{"▁"}, n};
        for (const auto& c : chars(w)) word.symbols.push_back(c);
        for (const auto& c : word.symbols) alphabet.insert(c);
        words.push_back(std::move(word));
    }
    // Runs before the left-out characters are marked below, so the set holds their plain form and
    // the lookup in leftOut finds them. The sorted set gives the characters a fixed order of ids.
    for (const auto& c : alphabet)
        if (!leftOut.count(c)) vocab[c] = next++;
    // Left-out characters never take part in merges.
    for (auto& w : words)
        for (auto& s : w.symbols)
            if (leftOut.count(s)) s = "\x01" + s;
    // next already counts the special, byte and character ids, so only the rest of vocabSize goes
    // to merges. The comparison keeps the unsigned subtraction from wrapping round.
    auto merges = trainMerges(words, vocabSize > size_t(next) ? vocabSize - size_t(next) : 0);
    ojson mergeList = ojson::array();
    for (const auto& [a, b] : merges) {
        // A marked pair can still be chosen in training, and each piece built from it carries the
        // mark too, so this one test drops them all. Dropped merges are not replaced, so the
        // vocabulary can end below vocabSize.
        if (a.find('\x01') != std::string::npos || b.find('\x01') != std::string::npos) continue;
        if (!vocab.contains(a + b)) vocab[a + b] = next++;
        mergeList.push_back(ojson::array({a, b}));
    }
    for (const auto& control : gemmaControls) {
        added.push_back(addedToken(next, control, true));
        vocab[control] = next++;
    }
    added.push_back(addedToken(next, "[code]", false));
    vocab["[code]"] = next++;
    // Without a pre-tokenizer the model sees the text between added tokens as one piece, spaces
    // replaced by "▁". The decoder undoes this and joins byte tokens back into characters. In a
    // pair, each of the two texts gets its own <bos>.
    ojson t = {
        {"version", "1.0"},
        {"truncation", nullptr},
        {"padding", nullptr},
        {"added_tokens", added},
        {"normalizer", {{"type", "Replace"}, {"pattern", {{"String", " "}}}, {"content", "▁"}}},
        {"pre_tokenizer", nullptr},
        {"post_processor",
         {{"type", "TemplateProcessing"},
          {"single", ojson::array({ojson{{"SpecialToken", {{"id", "<bos>"}, {"type_id", 0}}}},
                                   ojson{{"Sequence", {{"id", "A"}, {"type_id", 0}}}}})},
          {"pair", ojson::array({ojson{{"SpecialToken", {{"id", "<bos>"}, {"type_id", 0}}}},
                                 ojson{{"Sequence", {{"id", "A"}, {"type_id", 0}}}},
                                 ojson{{"SpecialToken", {{"id", "<bos>"}, {"type_id", 1}}}},
                                 ojson{{"Sequence", {{"id", "B"}, {"type_id", 1}}}}})},
          {"special_tokens", {{"<bos>", {{"id", "<bos>"}, {"ids", {2}}, {"tokens", {"<bos>"}}}}}}}},
        {"decoder",
         {{"type", "Sequence"},
          {"decoders", ojson::array({ojson{{"type", "Replace"}, {"pattern", {{"String", "▁"}}}, {"content", " "}},
                                     ojson{{"type", "ByteFallback"}}, ojson{{"type", "Fuse"}}})}}},
        {"model",
         {{"type", "BPE"},
          {"dropout", nullptr},
          {"unk_token", "<unk>"},
          {"continuing_subword_prefix", nullptr},
          {"end_of_word_suffix", nullptr},
          {"fuse_unk", true},
          {"byte_fallback", true},
          {"ignore_merges", false},
          {"vocab", vocab},
          {"merges", mergeList}}}};
    return t.dump(1);
}

// Counts every run of up to six characters inside the words, ranks the runs and keeps as many as
// fit, each scored by the logarithm of its share. A word "fi" seen once counts six runs: "▁",
// "▁f", "▁fi", "f", "fi" and "i".
std::string unigramTokenizer(const std::string& corpus, size_t vocabSize, bool split) {
    std::map<std::string, size_t> pieceCounts;
    size_t total = 0;
    for (const auto& [w, n] : wordCounts(corpus)) {
        auto cs = chars(w);
        cs.insert(cs.begin(), "▁");
        for (size_t i = 0; i < cs.size(); ++i) {
            std::string piece;
            for (size_t len = 1; len <= 6 && i + len <= cs.size(); ++len) {
                // Stopping here, and not skipping the character, keeps every piece a real stretch
                // of text without any left-out character in it.
                if (leftOut.count(cs[i + len - 1])) break;
                piece += cs[i + len - 1];
                pieceCounts[piece] += n;
                total += n;
            }
        }
    }
    std::vector<std::pair<std::string, size_t>> ranked(pieceCounts.begin(), pieceCounts.end());
    std::stable_sort(ranked.begin(), ranked.end(), [](auto& a, auto& b) {
        bool aChar = chars(a.first).size() == 1, bChar = chars(b.first).size() == 1;
        if (aChar != bChar) return aChar;  // every single character first
        // Weighs a piece by the bytes it covers: ten uses of a three-byte piece score 30 and go
        // before fourteen uses of a two-byte one, at 28. Equal scores keep the map's order, as the
        // sort is stable.
        return a.second * a.first.size() > b.second * b.first.size();
    });
    ojson vocab = ojson::array();
    ojson added = ojson::array();
    int next = 0;
    // The order fixes the ids: the post-processor below states <s> as 0 and </s> as 2, and unk_id
    // states <unk> as 3.
    for (const char* special : {"<s>", "<pad>", "</s>", "<unk>"}) {
        added.push_back(addedToken(next++, special, true));
        vocab.push_back(ojson::array({special, 0.0}));
    }
    // An id in a Unigram vocabulary is the position in the list, so every push must go with one
    // step of next. With single characters ranked first, a small vocabSize drops longer pieces
    // before them.
    for (const auto& [piece, n] : ranked) {
        if (size_t(next) >= vocabSize) break;
        vocab.push_back(ojson::array({piece, std::log(double(n) / double(total))}));
        ++next;
    }
    // Added after the cut, so it takes one id beyond the pieces. It takes in whitespace on its
    // left.
    added.push_back(addedToken(next, "<mask>", true, false, true, false));
    vocab.push_back(ojson::array({"<mask>", 0.0}));
    ojson t = {
        {"version", "1.0"},
        {"truncation", nullptr},
        {"padding", nullptr},
        {"added_tokens", added},
        {"normalizer",
         {{"type", "Sequence"},
          {"normalizers", ojson::array({ojson{{"type", "NFKC"}},
                                        ojson{{"type", "Replace"}, {"pattern", {{"Regex", " {2,}"}}}, {"content", " "}}})}}},
        {"pre_tokenizer", {{"type", "Metaspace"}, {"replacement", "▁"}, {"prepend_scheme", "always"}, {"split", split}}},
        {"post_processor",
         {{"type", "RobertaProcessing"},
          {"sep", ojson::array({"</s>", 2})},
          {"cls", ojson::array({"<s>", 0})},
          {"trim_offsets", true},
          {"add_prefix_space", true}}},
        {"decoder", {{"type", "Metaspace"}, {"replacement", "▁"}, {"prepend_scheme", "always"}, {"split", true}}},
        {"model", {{"type", "Unigram"}, {"unk_id", 3}, {"vocab", vocab}, {"byte_fallback", false}}}};
    return t.dump(1);
}

// Lists a few tensors of one layer, not a complete model. A packed weight must come directly
// before its scales and biases, because writeModelFolder finds a tensor's group by walking back to
// the nearest ".weight".
std::vector<TensorSpec> modelTensors(const FolderOptions& o) {
    const int64_t hidden = 32, inter = 64, vocab = int64_t(o.vocabSize) + 16;
    std::vector<TensorSpec> t;
    auto linear = [&](const std::string& name, int64_t out, int64_t in, const std::string& floatType) {
        if (o.quantized) {
            // Eight 4-bit codes fit one U32, and each group of 32 columns has one scale and one
            // bias. A row of 64 columns thus takes 8 words, 2 scales and 2 biases.
            t.push_back({name + ".weight", "U32", {out, in / 8}, {}});
            t.push_back({name + ".scales", floatType, {out, in / 32}, {}});
            t.push_back({name + ".biases", floatType, {out, in / 32}, {}});
        } else {
            t.push_back({name + ".weight", floatType, {out, in}, {}});
        }
    };
    // The types are mixed on purpose of coverage: BF16, F16 and F32 all occur in one set, packed
    // or plain.
    linear("model.embed_tokens", vocab, hidden, "BF16");
    t.push_back({"model.layers.0.input_layernorm.weight", "F32", {hidden}, {}});
    linear("model.layers.0.self_attn.q_proj", 2 * hidden, hidden, "F16");
    linear("model.layers.0.mlp.down_proj", hidden, inter, "BF16");
    t.push_back({"model.norm.weight", "F32", {hidden}, {}});
    return t;
}

ojson configFor(const FolderOptions& o) {
    // The "gemma3_text" name survives only in the nested form; the flat form below sets model_type
    // back to the folder's own.
    ojson text = {{"model_type", o.modelType == "gemma3" ? "gemma3_text" : o.modelType},
                  {"hidden_size", 32},
                  {"intermediate_size", 64},
                  {"num_hidden_layers", 1},
                  {"num_attention_heads", 2},
                  {"num_key_value_heads", 1},
                  {"head_dim", 16},
                  {"vocab_size", int64_t(o.vocabSize) + 16},
                  {"rms_norm_eps", 1e-6}};
    ojson config;
    if (o.nestedTextConfig) {
        // The nested form also gives the end tokens as a list, where the flat form gives a single
        // number, so both spellings can be read from these folders.
        config = {{"model_type", o.modelType}, {"text_config", text}, {"eos_token_id", ojson::array({1, 106})}};
    } else {
        config = text;
        config["model_type"] = o.modelType;
        config["eos_token_id"] = 1;
    }
    // Stands at the top level in both forms, beside text_config and not inside it. The numbers
    // must match the packing in modelTensors.
    if (o.quantized) config["quantization"] = {{"group_size", 32}, {"bits", 4}};
    return config;
}

}  // namespace

// Binary mode keeps weight bytes and newlines as given. Truncation matters to writeBrokenFolder,
// which writes over files of the whole folder.
void writeFile(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

// Strings words together until the text has at least the asked number of bytes, so it usually runs
// a little over; zero gives an empty text.
std::string mixedText(size_t bytes, uint32_t seed) {
    static const char* const words[] = {
        "서버를", "배포하려면", "먼저", "terraform", "plan", "을", "실행하세요.", "kubectl", "apply", "-f",
        "deployment.yaml", "포드가", "재시작", "됩니다", "aws_s3_bucket", "버전", "1.29", "설정", "값은",
        "replicas:", "3", "이고", "네임스페이스", "default", "에서", "확인", "(", ")", "→", "😀", "한국어",
        "resource", "\"aws_instance\"", "\"web\"", "{", "}", "ami", "=", "\"ami-0c55b159\"", "if", "[", "-z",
        "\"$HOME\"", "];", "then", "echo", "fi", "image:", "nginx:1.25", "ports:", "-", "80:80", "한", "🚀",
        "Ünïcödé", "ｆｕｌｌｗｉｄｔｈ", "ﬁle", "[code]", "<|im_end|>", "<turn|>", "don't", "it's", "x²",
    };
    std::mt19937 rng(seed);
    // Both bounds are included, hence the minus one. The standard fixes the generator's numbers
    // but not the distributions', so a seed repeats its text only within one standard library.
    std::uniform_int_distribution<size_t> pick(0, std::size(words) - 1), gap(0, 23);
    std::string s;
    while (s.size() < bytes) {
        s += words[pick(rng)];
        // Four of the 24 values give newlines, runs of spaces or a tab; the other twenty give a
        // plain space.
        switch (gap(rng)) {
            case 0: s += "\n"; break;
            case 1: s += "\n\n    "; break;
            case 2: s += "   "; break;
            case 3: s += "\t"; break;
            default: s += " ";
        }
    }
    return s;
}

// metaspaceSplit reaches only the unigram builder; the two BPE kinds ignore it.
std::string tokenizerJSON(TokenizerKind kind, const std::string& corpus, size_t vocabSize, bool metaspaceSplit) {
    switch (kind) {
        case TokenizerKind::byteLevelBPE: return byteLevelTokenizer(corpus, vocabSize);
        case TokenizerKind::sentencePieceBPE: return sentencePieceBPETokenizer(corpus, vocabSize);
        case TokenizerKind::unigram: return unigramTokenizer(corpus, vocabSize, metaspaceSplit);
    }
    return {};
}

std::string safetensorsBytes(const std::vector<TensorSpec>& tensors, uint32_t seed) {
    // One generator across the file: the writer asks for the tensors in order.
    auto rng = std::make_shared<std::mt19937>(seed);
    std::vector<TensorSource> sources;
    for (const auto& t : tensors) {
        TensorSource s{t.name, t.dtype, t.shape, 0, 1, {}};
        if (t.bytes) {
            // Given bytes are written as they are, and the header's offsets follow their size and
            // not the shape, so a test can make the two disagree.
            s.items = t.bytes->size();
            s.produce = [bytes = *t.bytes](std::string& out, uint64_t first, uint64_t n) { out.append(bytes, first, n); };
        } else {
            // The product starts at 1, so an empty shape is a scalar with one element, and a zero
            // dimension leaves no data.
            s.items = 1;
            for (int64_t d : t.shape) s.items *= uint64_t(d);
            // Unknown types of broken files get one random byte an element.
            s.itemBytes = t.dtype == "F32" || t.dtype == "U32" ? 4 : t.dtype == "F16" || t.dtype == "BF16" ? 2 : 1;
            const bool floats = s.itemBytes == 2 || t.dtype == "F32";
            // The position is ignored because the values come from the running generator, which is
            // sound only while pieces are asked for in ascending order.
            s.produce = [rng, floats, dtype = t.dtype](std::string& out, uint64_t, uint64_t n) {
                std::uniform_real_distribution<float> value(-1.0f, 1.0f);
                for (uint64_t i = 0; i < n; ++i) {
                    if (floats) {
                        appendFloat(out, dtype, value(*rng));
                    } else if (dtype == "U32") {
                        // All 32 bits are random, so each of the eight packed codes takes any
                        // value from 0 to 15.
                        const uint32_t u = uint32_t((*rng)());
                        out.append(reinterpret_cast<const char*>(&u), 4);
                    } else {
                        out += char((*rng)());
                    }
                }
            };
        }
        sources.push_back(std::move(s));
    }
    std::ostringstream out;
    writeSafetensors(out, sources);
    return std::move(out).str();
}

// Writes the configuration, the weights and then the tokenizer files, and returns the text of
// tokenizer.json so that a caller need not read it back.
std::string writeModelFolder(const fs::path& folder, const FolderOptions& o) {
    fs::create_directories(folder);
    writeFile(folder / "config.json", configFor(o).dump(2));
    auto tensors = modelTensors(o);
    if (o.shards <= 1) {
        writeFile(folder / "model.safetensors", safetensorsBytes(tensors));
    } else {
        ojson weightMap = ojson::object();
        // Shards are numbered from 1 in the names, as in model-00001-of-00002. One that no group
        // falls to still gets a file, with a header and no tensors.
        for (int s = 0; s < o.shards; ++s) {
            char name[64];
            std::snprintf(name, sizeof name, "model-%05d-of-%05d.safetensors", s + 1, o.shards);
            std::vector<TensorSpec> part;
            for (size_t i = 0; i < tensors.size(); ++i) {
                // Keep a packed weight with its scales and biases in one shard.
                size_t group = i;
                while (group > 0 && !tensors[group].name.ends_with(".weight")) --group;
                // Uses the position of the group's weight. With plain weights and two shards,
                // tensors 0, 2 and 4 go to the first file and 1 and 3 to the second.
                if (int(group % size_t(o.shards)) == s) {
                    part.push_back(tensors[i]);
                    weightMap[tensors[i].name] = name;
                }
            }
            // The seed differs by shard, otherwise each file would repeat the same random
            // sequence.
            writeFile(folder / name, safetensorsBytes(part, uint32_t(s + 1)));
        }
        writeFile(folder / "model.safetensors.index.json",
                  ojson{{"metadata", {{"total_size", 0}}}, {"weight_map", weightMap}}.dump(2));
    }
    // Corpus size and seed are fixed, so folders of the same kind and vocabSize get the same
    // tokenizer.
    std::string tokenizer = tokenizerJSON(o.tokenizer, mixedText(40000, 3), o.vocabSize);
    writeFile(folder / "tokenizer.json", tokenizer);
    ojson tokenizerConfig = {{"add_bos_token", true}};
    if (o.tokenizer == TokenizerKind::sentencePieceBPE) {
        tokenizerConfig["bos_token"] = "<bos>";
        tokenizerConfig["eos_token"] = "<eos>";
    } else if (o.tokenizer == TokenizerKind::unigram) {
        tokenizerConfig["bos_token"] = "<s>";
        tokenizerConfig["eos_token"] = "</s>";
    } else {
        tokenizerConfig["bos_token"] = "<|endoftext|>";
        // Given as an object with a content field, where the other kinds use a plain string; a
        // reader has to take both.
        tokenizerConfig["eos_token"] = {{"content", "<|im_end|>"}, {"special", true}};
    }
    if (o.chatTemplate) tokenizerConfig["chat_template"] = *o.chatTemplate;
    writeFile(folder / "tokenizer_config.json", tokenizerConfig.dump(2));
    return tokenizer;
}

// A system message is used only in first place, since the loop has no branch for that role, and an
// assistant message is written under the name "model". The generation prompt opens a model turn
// and leaves it open.
const char* const gemmaTemplate =
    "{{ bos_token }}"
    "{%- if messages[0]['role'] == 'system' -%}<|turn>system\n{{ messages[0]['content'] }}<turn|>\n{%- endif -%}"
    "{%- for message in messages -%}"
    "{%- if message['role'] == 'user' -%}<|turn>user\n{{ message['content'] }}<turn|>\n"
    "{%- elif message['role'] == 'assistant' -%}<|turn>model\n{{ message['content'] }}<turn|>\n"
    "{%- elif message['role'] == 'tool' -%}<|turn>tool\n{{ message['content'] }}<turn|>\n"
    "{%- endif -%}"
    "{%- endfor -%}"
    "{%- if add_generation_prompt -%}<|turn>model\n{%- endif -%}";

// Counts through the enumerators, so they must run without gaps from 0 and fourBitsClaimedEight
// must stay last. One added after it would be left out here.
std::vector<Broken> allBroken() {
    std::vector<Broken> out;
    for (int b = 0; b <= int(Broken::fourBitsClaimedEight); ++b) out.push_back(Broken(b));
    return out;
}

const char* name(Broken b) {
    switch (b) {
        case Broken::headerPastEnd: return "headerPastEnd";
        case Broken::overlappingOffsets: return "overlappingOffsets";
        case Broken::offsetsPastEnd: return "offsetsPastEnd";
        case Broken::holeInData: return "holeInData";
        case Broken::wrongShape: return "wrongShape";
        case Broken::unknownDtype: return "unknownDtype";
        case Broken::headerNotJSON: return "headerNotJSON";
        case Broken::unsupportedModelType: return "unsupportedModelType";
        case Broken::configMissing: return "configMissing";
        case Broken::configNotJSON: return "configNotJSON";
        case Broken::noWeights: return "noWeights";
        case Broken::packedWithoutScales: return "packedWithoutScales";
        case Broken::scalesWrongShape: return "scalesWrongShape";
        case Broken::indexNamesMissingTensor: return "indexNamesMissingTensor";
        case Broken::indexPathOutsideFolder: return "indexPathOutsideFolder";
        case Broken::duplicateTensorAcrossShards: return "duplicateTensorAcrossShards";
        case Broken::fourBitsClaimedEight: return "fourBitsClaimedEight";
    }
    return "?";
}

// The first switch picks the options a fault needs, as scales exist only in packed folders and an
// index only with shards. The second then spoils the finished folder.
void writeBrokenFolder(const fs::path& folder, Broken b) {
    FolderOptions o;
    o.quantized = false;
    o.vocabSize = 300;
    switch (b) {
        case Broken::packedWithoutScales: case Broken::scalesWrongShape: case Broken::fourBitsClaimedEight:
            o.quantized = true;
            break;
        case Broken::indexNamesMissingTensor: case Broken::indexPathOutsideFolder:
            o.shards = 2;
            break;
        default: break;
    }
    writeModelFolder(folder, o);
    // Replaces the weights by a handwritten header and data, with a correct length in front, so
    // only the header's content or the data size is at fault.
    auto raw = [&](const std::string& header, const std::string& data) {
        writeFile(folder / "model.safetensors", safetensorsPrefix(header) + data);
    };
    const std::string eight(8, '\0');
    switch (b) {
        case Broken::headerPastEnd: {
            std::string bytes = safetensorsBytes(modelTensors(o));
            // Raises the stated header length to at least 65535, while only 40 bytes of the file
            // are kept.
            bytes[0] = char(0xff);
            bytes[1] = char(0xff);
            writeFile(folder / "model.safetensors", bytes.substr(0, 40));
            break;
        }
        case Broken::overlappingOffsets:
            // Both ranges have the right size for their shapes and lie within the 12 data bytes;
            // the fault is that bytes 4 to 8 belong to both.
            raw(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},"b":{"dtype":"F32","shape":[2],"data_offsets":[4,12]}})",
                std::string(12, '\0'));
            break;
        case Broken::offsetsPastEnd:
            // The shape and offsets agree on 16 bytes, but only 8 follow.
            raw(R"({"a":{"dtype":"F32","shape":[4],"data_offsets":[0,16]}})", eight);
            break;
        case Broken::holeInData:
            // Bytes 8 to 12 belong to no tensor, though the data are long enough for both.
            raw(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},"b":{"dtype":"F32","shape":[2],"data_offsets":[12,20]}})",
                std::string(20, '\0'));
            break;
        case Broken::wrongShape:
            // Three F32 values need 12 bytes, and the offsets give 8.
            raw(R"({"a":{"dtype":"F32","shape":[3],"data_offsets":[0,8]}})", eight);
            break;
        case Broken::unknownDtype:
            raw(R"({"a":{"dtype":"F8_E4M3","shape":[8],"data_offsets":[0,8]}})", eight);
            break;
        case Broken::headerNotJSON:
            raw(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8])", eight);
            break;
        case Broken::unsupportedModelType: {
            auto c = configFor(o);
            c["model_type"] = "llama";
            writeFile(folder / "config.json", c.dump());
            break;
        }
        case Broken::configMissing: fs::remove(folder / "config.json"); break;
        case Broken::configNotJSON: writeFile(folder / "config.json", "{\"model_type\": \"gemma3\","); break;
        case Broken::noWeights: fs::remove(folder / "model.safetensors"); break;
        case Broken::packedWithoutScales: {
            auto t = modelTensors(o);
            std::erase_if(t, [](const TensorSpec& s) { return s.name == "model.layers.0.self_attn.q_proj.scales"; });
            writeFile(folder / "model.safetensors", safetensorsBytes(t));
            break;
        }
        case Broken::scalesWrongShape: {
            auto t = modelTensors(o);
            // The right shape is {32, 2}, one value for each 32 of 64 columns. The data are made
            // to fit the wrong shape, so the file itself stays consistent and only the match with
            // the weight fails.
            for (auto& s : t)
                if (s.name.starts_with("model.layers.0.mlp.down_proj.") && !s.name.ends_with(".weight")) s.shape = {32, 3};
            writeFile(folder / "model.safetensors", safetensorsBytes(t));
            break;
        }
        case Broken::indexNamesMissingTensor: {
            std::ifstream in(folder / "model.safetensors.index.json");
            ojson index = ojson::parse(in);
            // The named shard exists but holds no such tensor.
            index["weight_map"]["lm_head.weight"] = "model-00001-of-00002.safetensors";
            writeFile(folder / "model.safetensors.index.json", index.dump());
            break;
        }
        case Broken::indexPathOutsideFolder: {
            std::ifstream in(folder / "model.safetensors.index.json");
            ojson index = ojson::parse(in);
            index["weight_map"]["model.norm.weight"] = "../outside.safetensors";
            writeFile(folder / "model.safetensors.index.json", index.dump());
            // The file outside really exists and holds a valid tensor, so a loader that follows
            // the path would succeed. It lies beside the folder, and removing the folder alone
            // leaves it behind.
            writeFile(folder.parent_path() / "outside.safetensors", safetensorsBytes({{"model.norm.weight", "F32", {32}, {}}}));
            break;
        }
        case Broken::duplicateTensorAcrossShards:
            // model.safetensors already holds this tensor, and no index says which of the two
            // files counts.
            writeFile(folder / "extra.safetensors", safetensorsBytes({{"model.norm.weight", "F32", {32}, {}}}));
            break;
        case Broken::fourBitsClaimedEight: {
            auto c = configFor(o);
            // The weights stay packed at 4 bits. Read at 8 bits, the 4 words of a 32-column row
            // would hold only 16 columns.
            c["quantization"]["bits"] = 8;
            writeFile(folder / "config.json", c.dump());
            break;
        }
    }
}

}  // namespace ovrane::runtime::fixtures
