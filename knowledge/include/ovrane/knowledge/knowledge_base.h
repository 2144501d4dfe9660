// One opened knowledge folder (layout in knowledge_folder.h): its checks at
// open, a compact in-memory index of the chunks, the simple look-ups of the
// reference builders, derived-table caches and the hybrid search that fuses
// full-text and vector rankings. The process keeps one shared instance, that of
// the folder asked for last.
//
// Threads: one KnowledgeBase may be used from any number of threads at once.
// Everything but the caches is fixed after the open; statements take turns on
// the one connection (SQLiteDB), so a long search delays other look-ups but
// never fails them; the cache lock is never held while a value is computed.
// Blocking and errors: only opening throws (SQLiteDB::Failure) and only opening
// and statements block on the disk; look-ups give empty results on failure,
// except firstRow, which passes statement failures on.
#pragma once

#include <any>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "ovrane/knowledge/sqlite_db.h"
#include "ovrane/knowledge/vector_index.h"

namespace ovrane::knowledge {

// One search hit: a chunk's columns with its fused score and vector similarity.
struct KBHit {
    int64_t id = 0;
    std::string domain, kind, key, version, title, text, source;
    double score = 0;
    double sim = 0;
    friend bool operator==(const KBHit&, const KBHit&) = default;
};

// Conditions on chunks for a search (KnowledgeBase::Filter); an absent and an
// empty field set no condition.
struct KBFilter {
    std::optional<std::vector<std::string>> domains{};
    std::optional<std::vector<std::string>> kinds{};
    std::optional<std::string> version{};    // that version, or the empty one
    std::optional<std::string> keyPrefix{};  // byte-wise prefix of the key
};

class KnowledgeBase {
public:
    using Filter = KBFilter;
    // Element i belongs to chunk id i + 1.
    using Mask = std::vector<bool>;

    // --- the folder and the shared instance ---------------------------------

    // Candidate folders, best first; nothing is checked for existence.
    static std::vector<std::string> defaultFolders();
    // True when path + "/infra.sqlite" exists.
    static bool isKnowledgeFolder(const std::string& path);
    // The absolute path with symbolic links resolved.
    static std::filesystem::path resolve(const std::string& path);
    // The process-wide knowledge base for the folder, opened on demand; replaces
    // the one of another folder. Throws SQLiteDB::Failure. Callers for the same
    // folder share one open; an open of one folder never waits for another's.
    static std::shared_ptr<KnowledgeBase> shared(const std::string& path);
    // The process-wide knowledge base when it is open for the folder; never opens
    // and never waits for an open in progress.
    static std::shared_ptr<KnowledgeBase> ifOpen(const std::string& path);

    // Opens and checks a folder; a FIFO or other non-regular file in place of a
    // file of the folder is refused without blocking. Throws SQLiteDB::Failure.
    explicit KnowledgeBase(const std::string& folder);
    KnowledgeBase(const KnowledgeBase&) = delete;
    KnowledgeBase& operator=(const KnowledgeBase&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    const std::string& built() const { return built_; }
    size_t chunkCount() const { return keys_.size(); }

    const std::vector<std::string>& domainNames() const { return domainNames_; }
    const std::vector<std::string>& kindNames() const { return kindNames_; }
    const std::vector<std::string>& versionNames() const { return versionNames_; }
    const std::vector<uint8_t>& domainCode() const { return domainCode_; }
    const std::vector<uint16_t>& kindCode() const { return kindCode_; }
    const std::vector<uint16_t>& versionCode() const { return versionCode_; }
    const std::vector<std::string>& keys() const { return keys_; }

    // --- vectors ------------------------------------------------------------

    bool hasVectors() const { return vectors_ != nullptr; }
    // chunkCount() scores, or none without vectors, for a query whose length
    // is not the vectors' dimension, or when the vector file changed in place
    // under the open folder and does not read as its matrix now.
    std::optional<std::vector<float>> scores(std::span<const float> query) const;

    // --- look-ups (never fail: a failing statement gives an empty result) -----

    std::optional<std::string> chunk(const std::string& kind, const std::string& key,
                                     const std::optional<std::string>& version = std::nullopt) const;
    std::vector<std::string> texts(const std::string& kind, const std::string& key, int64_t limit) const;
    // First column of each row as text; rows without columns or with NULL left out.
    std::vector<std::string> strings(const std::string& sql, const std::vector<SQLiteDB::Arg>& args = {}) const;
    // The first row of the statement with " limit 1" appended; failures are thrown.
    std::optional<SQLiteDB::Row> firstRow(const std::string& sql, const std::vector<SQLiteDB::Arg>& args = {}) const;
    // Ids of the chunks with that kind and key, ascending, from an index of the
    // chunk columns read at open (built on first use, kept in the caches): the
    // look-ups by kind and key then read only the rows they return.
    std::vector<int64_t> chunkIds(const std::string& kind, const std::string& key) const;
    // Dotted names of k8s and eks chunks, by their last segment.
    std::shared_ptr<const std::map<std::string, std::set<std::string>>> dottedNames() const;

    // --- hybrid search --------------------------------------------------------

    // The best k chunks for a question by weighted reciprocal-rank fusion of the
    // vector ranking (when queryScores is given) and the two full-text rankings,
    // each n long, over the chunks that pass the filter. Never fails.
    std::vector<KBHit> search(const std::string& question, int64_t k, const Filter& filter = {}, int64_t n = 150,
                              const std::optional<std::vector<float>>& queryScores = std::nullopt) const;
    // Cached per filter unless it has a key prefix.
    std::shared_ptr<const Mask> filterMask(const Filter& filter) const;
    static std::vector<std::string> queryTerms(const std::string& question);
    // The terms with a joiner (_ . - / :) or a leading "--", in order.
    static std::vector<std::string> identifierTerms(const std::vector<std::string>& terms);
    // Weighted reciprocal-rank fusion of the three ranking lists: (id, score),
    // best first, equal scores in first-seen order (vector, text, identifier).
    static std::vector<std::pair<int64_t, double>> fuse(const std::vector<int64_t>& vectorList,
                                                        const std::vector<int64_t>& textList,
                                                        const std::vector<int64_t>& identList);
    // The n best-scoring chunk ids that pass the mask, best first; equal scores
    // keep the lower id first.
    static std::vector<int64_t> topRows(std::span<const float> scores, int64_t n, const Mask& mask);
    // The FTS5 MATCH expression of a term list over the given columns.
    static std::string matchExpression(const std::vector<std::string>& terms, const std::string& columns);
    // Chunk ids by bm25 over fts_text or fts_ident (any other table gives none).
    std::vector<int64_t> ftsRanking(const std::vector<std::string>& terms, const std::string& table,
                                    const std::string& columns, int64_t n, const Mask& mask) const;

    // --- derived-table cache ---------------------------------------------------

    // The entry under key when it holds a T; otherwise compute it without the
    // lock and store it (the later of two concurrent stores wins).
    template <typename T, typename Compute>
    std::shared_ptr<const T> cached(const std::string& key, Compute&& compute) const {
        if (auto hit = cachedEntry<T>(key)) return hit;
        auto value = std::make_shared<const T>(compute());
        storeEntry(key, value);
        return value;
    }
    template <typename T>
    std::shared_ptr<const T> cachedEntry(const std::string& key) const {
        std::lock_guard guard(lock_);
        auto it = caches_.find(key);
        if (it == caches_.end()) return nullptr;
        if (auto* p = std::any_cast<std::shared_ptr<const T>>(&it->second)) return *p;
        return nullptr;
    }
    template <typename T>
    void storeEntry(const std::string& key, std::shared_ptr<const T> value) const {
        std::lock_guard guard(lock_);
        caches_[key] = std::move(value);
    }

    SQLiteDB& db() const { return *db_; }

private:
    Mask computeMask(const Filter& filter) const;

    std::filesystem::path folder_;
    std::string built_;
    std::unique_ptr<SQLiteDB> db_;
    std::unique_ptr<VectorIndex> vectors_;
    std::vector<uint8_t> domainCode_;
    std::vector<uint16_t> kindCode_;
    std::vector<uint16_t> versionCode_;
    std::vector<std::string> keys_;
    std::vector<std::string> domainNames_, kindNames_, versionNames_;
    mutable std::mutex lock_;
    mutable std::map<std::string, std::any> caches_;
};

}  // namespace ovrane::knowledge
