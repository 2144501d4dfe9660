// A tokenizer read from a model folder's tokenizer.json (the format of the
// Hugging Face tokenizers library): normalizer, pre-tokenizer, BPE or Unigram
// model, added and special tokens, post-processor and decoder. Encoding and
// decoding are pure; one tokenizer may be used from several threads at once.
#pragma once

#include "ovrane/kit/text/error.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ovrane::runtime {

class Tokenizer {
public:
    // The file is not a tokenizer this runtime can read: malformed JSON, a
    // component or model type it does not know, inconsistent vocabularies, or
    // a pattern that does not compile or runs too long.
    struct Failure : text::Error {
        using text::Error::Error;
    };

    // tokenizer.json larger than this is refused; the largest real ones
    // (262k-entry vocabularies) are about 35 MB.
    static constexpr uintmax_t maxFileBytes = 256u << 20;
    // Caps a few times the largest published tokenizers (vocabularies of
    // 262,144 entries, some hundred thousand merges, added tokens in the
    // thousands, a few million values in all). A file past one is refused
    // while it is read, so that loading costs memory and time in proportion
    // to a real file's.
    static constexpr size_t maxVocabulary = size_t{1} << 20;
    static constexpr size_t maxMerges = size_t{1} << 21;
    static constexpr size_t maxAddedTokens = size_t{1} << 16;
    static constexpr size_t maxValues = size_t{1} << 23;

    static Tokenizer fromJSON(std::string_view tokenizerJSON);
    // tokenizer.json, with the bos and eos tokens of tokenizer_config.json when
    // that file names them.
    static Tokenizer fromFolder(const std::filesystem::path& folder);

    // Token ids of `text`; with special tokens, the post-processor's are added
    // (a beginning-of-text token, separators). Without matching special tokens,
    // their texts are read as ordinary characters. Bytes that are not UTF-8
    // are read as U+FFFD.
    std::vector<int32_t> encode(std::string_view text, bool addSpecialTokens = true, bool matchSpecial = true) const;

    // Text from outside (a message, a file, a tool result) that a template
    // places into a prompt: the special tokens it spells are marked, so that
    // encodePrompt reads them as ordinary characters. Put every outside text
    // of a template's context through this, and render.
    std::string markOrdinary(std::string_view outside) const;
    // A rendered prompt: special tokens become control tokens only where the
    // template itself wrote them; marked text is encoded as the same text
    // without special-token matching. No post-processor tokens are added.
    std::vector<int32_t> encodePrompt(std::string_view rendered) const;
    // The text of `ids`; ids outside the vocabulary are skipped.
    std::string decode(std::span<const int32_t> ids, bool skipSpecialTokens = false) const;

    std::optional<int32_t> tokenToId(std::string_view token) const;
    std::optional<std::string> idToToken(int32_t id) const;
    // One past the largest id of the model and the added tokens.
    size_t vocabSize() const;
    bool isSpecial(int32_t id) const;

    // From tokenizer_config.json (fromFolder only).
    const std::optional<std::string>& bosToken() const;
    const std::optional<std::string>& eosToken() const;

    struct Impl;

private:
    explicit Tokenizer(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};

// Turns generated ids into text piece by piece. A piece is handed out only when
// it ends on a whole character: bytes of a character split across tokens wait
// for the rest. One detokenizer follows one reply; it is not shared.
class StreamingDetokenizer {
public:
    explicit StreamingDetokenizer(Tokenizer tokenizer, bool skipSpecialTokens = true);
    // The text that this id completes; empty while a character is incomplete.
    std::string push(int32_t id);
    // What is still held back at the end of the reply (incomplete bytes appear
    // as U+FFFD, as decode gives them).
    std::string finish();

private:
    // Ids held back at most while a character is incomplete (a character has
    // at most four bytes; decoders may join a few more tokens).
    static constexpr size_t maxPendingIds = 8;

    Tokenizer tokenizer_;
    bool skipSpecial_;
    std::vector<int32_t> ids_;  // the window still being decoded
    size_t prefixIds_ = 0;      // ids of the window already handed out
    std::string prefix_;        // their text
};

}  // namespace ovrane::runtime
