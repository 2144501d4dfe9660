// The hybrid search: query terms, filter masks, the vector and full-text
// rankings and their weighted reciprocal-rank fusion.
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "ovrane/kit/text/py_text.h"
#include "ovrane/kit/text/rx.h"
#include "ovrane/kit/text/text.h"
#include "ovrane/knowledge/knowledge_base.h"

namespace ovrane::knowledge {

namespace {

// Turns a question into terms and a filter into a mask, ranks chunks by vector score and by two
// full-text queries, and sums the rankings into one scored list whose top entries are read from
// the chunks table. Chunk ids start at 1 and link the steps: id i sits at index i - 1 of the mask
// and of the query scores. The mask is applied inside each ranking, before fusion, so a filtered
// chunk never takes a place in the result. A failed full-text query counts as an empty ranking,
// while a failed row read leaves the search with no hits.
constexpr double vectorWeight = 1.0;
constexpr double textWeight = 0.6;
constexpr double identWeight = 0.8;
constexpr double rankConstant = 60;

// Compared with a whole lowercased term: "AWS" is dropped, but "aws-cli" is one term and stays.
const char* const stopwords[] = {"the", "and", "for", "with", "aws", "cli", "kubernetes", "terraform"};

// Korean action and object words, and the English words a question that holds
// them is searched with as well.
const std::pair<const char*, const char*> phraseExpansions[] = {
    {"스냅샷", "snapshot"}, {"만들", "create"}, {"생성", "create"}, {"목록", "list"},
    {"조회", "describe get"}, {"기다리", "wait"}, {"대기", "wait"}, {"삭제", "delete"},
    {"지우", "delete"}, {"멈추", "stop"}, {"중지", "stop"}, {"시작", "start"},
    {"재시작", "restart reboot"}, {"재배포", "deployment force-new-deployment"}, {"무효화", "invalidation"},
    {"로그", "logs log"}, {"비용", "cost"}, {"포트", "port ports"}, {"방화벽", "firewall ports"},
    {"여는", "open"}, {"열어", "open"}, {"열고", "open"}, {"추가", "add open put"},
    {"암호화", "encrypt"}, {"복호화", "decrypt decryption"}, {"비밀", "secret"}, {"파라미터", "parameter"},
    {"인스턴스", "instance"}, {"정책", "policy"}, {"역할", "role"}, {"레코드", "record"},
    {"이미지", "image"}, {"로그인", "login password"}, {"권한", "permission dry-run"}, {"확인만", "dry-run"},
    {"업로드", "upload sync cp"}, {"올리", "sync cp upload"}, {"동기화", "sync"}, {"버킷", "bucket"},
    {"용량", "size summarize"}, {"개수", "count"}, {"캐시", "cache invalidation"}, {"인증서", "certificate"},
    {"도메인", "domain"}, {"태그", "tag tags"}, {"잠금", "lock lockfile"}, {"백엔드", "backend"},
    {"가져오", "import"}, {"이름만", "rename moved"}, {"자동 확장", "autoscaling"}, {"확장", "scale autoscaling"},
    {"네임스페이스", "namespace"}, {"레플리카", "replicas"}, {"주기", "lifecycle"}, {"만료", "expire"},
    {"스캔", "scan"}, {"보존", "retention"},
};

// Three forms of term: a Latin word with its joined parts ("s3:GetObject", "main.tf" without a
// closing full stop), a lowercase "--flag", and a run of two or more Hangul syllables. A bare
// number gives no term. The pattern is built once and never destroyed, so the reference stays
// valid until the process ends.
const text::Rx& termPattern() {
    static const text::Rx& rx = *new text::Rx(R"([A-Za-z][A-Za-z0-9]*(?:[_.\-/:][A-Za-z0-9]+)*|--[a-z0-9-]+|[가-힣]{2,})", 0);
    return rx;
}

// A list as the mask cache key prints it: ["a", "b\"c"].
std::string printedList(const std::optional<std::vector<std::string>>& list) {
    // An absent list and an empty one both print as [], which fits computeMask, where neither
    // filters anything.
    std::string out = "[";
    if (list) {
        for (size_t i = 0; i < list->size(); ++i) {
            if (i) out += ", ";
            out += '"';
            for (char c : (*list)[i]) {
                // Without the escapes, one value holding a quote and a comma could print like two
                // values and share their cached mask.
                if (c == '"' || c == '\\') out += '\\';
                out += c;
            }
            out += '"';
        }
    }
    return out + "]";
}

// An empty value counts as no filter, the same as an absent one.
bool isSet(const std::optional<std::string>& s) { return s && !s->empty(); }
bool isSet(const std::optional<std::vector<std::string>>& l) { return l && !l->empty(); }

// The positions in `names` of the wanted values that occur there.
std::vector<bool> wantedCodes(const std::vector<std::string>& names, const std::vector<std::string>& wanted) {
    // Indexed by code, so a chunk's code looks up its answer directly. A wanted value that is not
    // in `names` sets nothing; if none is known, no chunk passes.
    std::vector<bool> codes(names.size(), false);
    for (size_t i = 0; i < names.size(); ++i)
        codes[i] = std::find(wanted.begin(), wanted.end(), names[i]) != wanted.end();
    return codes;
}

}  // namespace

// Terms keep the question's spelling, since only a lowered copy is checked against the stopwords.
// Repeated terms are kept.
std::vector<std::string> KnowledgeBase::queryTerms(const std::string& question) {
    std::vector<std::string> terms;
    for (auto& term : termPattern().findAll(question)) {
        std::string lowered = text::lower(term);
        if (std::find(std::begin(stopwords), std::end(stopwords), lowered) == std::end(stopwords))
            terms.push_back(std::move(term));
    }
    // A substring search, so a phrase is found with a particle or ending attached. Phrases may
    // overlap: "재시작" also contains "시작" and adds start, restart and reboot. These words skip the
    // stopword check.
    for (const auto& [phrase, expansion] : phraseExpansions)
        if (question.find(phrase) != std::string::npos)
            for (auto& word : text::pyWords(expansion)) terms.push_back(std::move(word));
    return terms;
}

// A term with one of these characters anywhere counts, including expansion words such as "dry-run"
// and "force-new-deployment".
std::vector<std::string> KnowledgeBase::identifierTerms(const std::vector<std::string>& terms) {
    std::vector<std::string> out;
    for (const auto& t : terms)
        if (t.find_first_of("_.-/:") != std::string::npos) out.push_back(t);  // covers a leading "--" too
    return out;
}

// Sums weight / (rank + 60) over the lists that hold an id. An id first by vector and third by
// text gets 1/60 + 0.6/62 = 0.0263.
std::vector<std::pair<int64_t, double>> KnowledgeBase::fuse(const std::vector<int64_t>& vectorList,
                                                            const std::vector<int64_t>& textList,
                                                            const std::vector<int64_t>& identList) {
    std::vector<std::pair<int64_t, double>> fused;  // first-seen order
    std::unordered_map<int64_t, size_t> position;
    for (const auto& [list, weight] : {std::pair{&vectorList, vectorWeight}, std::pair{&textList, textWeight},
                                       std::pair{&identList, identWeight}}) {
        for (size_t r = 0; r < list->size(); ++r) {
            // fused.size() is the index the new entry gets on the next line, so both must stay in
            // step. The indexes stop being valid once the list is sorted.
            auto [it, inserted] = position.try_emplace((*list)[r], fused.size());
            if (inserted) fused.emplace_back((*list)[r], 0.0);
            fused[it->second].second += weight / (static_cast<double>(r) + rankConstant);
        }
    }
    // Stable, so equal scores keep first-seen order: vector list, then text, then identifiers.
    std::stable_sort(fused.begin(), fused.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return fused;
}

KnowledgeBase::Mask KnowledgeBase::computeMask(const Filter& filter) const {
    const size_t count = chunkCount();
    Mask mask(count, true);
    // Left empty when that filter is not set. Names are compared once per distinct name here, so
    // the loop over chunks needs only a lookup by code.
    std::optional<std::vector<bool>> domainOk, kindOk, versionOk;
    if (isSet(filter.domains)) domainOk = wantedCodes(domainNames_, *filter.domains);
    if (isSet(filter.kinds)) kindOk = wantedCodes(kindNames_, *filter.kinds);
    // Chunks whose version name is empty pass along with the wanted version.
    if (isSet(filter.version)) versionOk = wantedCodes(versionNames_, {*filter.version, std::string()});
    const bool prefix = isSet(filter.keyPrefix);
    for (size_t i = 0; i < count; ++i) {
        // Values within one filter are alternatives, but a chunk must satisfy every filter that is
        // set.
        if ((domainOk && !(*domainOk)[domainCode_[i]]) || (kindOk && !(*kindOk)[kindCode_[i]]) ||
            (versionOk && !(*versionOk)[versionCode_[i]]) || (prefix && !keys_[i].starts_with(*filter.keyPrefix)))
            mask[i] = false;
    }
    return mask;
}

std::shared_ptr<const KnowledgeBase::Mask> KnowledgeBase::filterMask(const Filter& filter) const {
    // Key prefixes vary per call: such masks are never cached.
    if (isSet(filter.keyPrefix)) return std::make_shared<const Mask>(computeMask(filter));
    // The order of values is part of the key: the same domains in another order get their own
    // entry with an equal mask. An unset version and an empty one share a key, as they filter
    // alike.
    std::string key = "mask:" + printedList(filter.domains) + "|" + printedList(filter.kinds) + "|" +
                      filter.version.value_or("");
    return cached<Mask>(key, [&] { return computeMask(filter); });
}

std::vector<int64_t> KnowledgeBase::topRows(std::span<const float> scores, int64_t n, const Mask& mask) {
    std::vector<int64_t> ids;
    if (n <= 0) return ids;
    const size_t limit = static_cast<size_t>(n);
    std::vector<std::pair<float, size_t>> best;  // descending score, ties in row order
    // One spare place, because a new pair is inserted before the worst is dropped. Taking the
    // smaller count keeps a huge n from reserving memory for rows that do not exist.
    best.reserve(std::min(limit, scores.size()) + 1);
    float threshold = -std::numeric_limits<float>::infinity();
    // Scores and mask may differ in length; only rows present in both are read.
    const size_t rows = std::min(scores.size(), mask.size());
    for (size_t r = 0; r < rows; ++r) {
        if (!mask[r]) continue;
        const float s = scores[r];
        // Once full, a score equal to the worst is turned away, so the earlier row wins. With n =
        // 2 and scores 0.5, 0.9, 0.5 the third row is skipped and the ids are 2, 1.
        if (best.size() == limit && !(s > threshold)) continue;
        // Before the first pair with a strictly smaller score.
        auto at = std::find_if(best.begin(), best.end(), [s](const auto& p) { return p.first < s; });
        best.insert(at, {s, r});
        if (best.size() > limit) best.pop_back();
        if (best.size() == limit) threshold = best.back().first;
    }
    ids.reserve(best.size());
    for (const auto& p : best) ids.push_back(static_cast<int64_t>(p.second) + 1);
    return ids;
}

// Terms s3 and cp over "title text" give {title text}: ("s3" OR "cp"), so one matching term is
// enough. Quotes inside a term are dropped, as they would end its phrase. ftsRanking returns early
// on an empty list, so the parentheses are never empty.
std::string KnowledgeBase::matchExpression(const std::vector<std::string>& terms, const std::string& columns) {
    // Each term becomes one quoted FTS5 phrase, so nothing in it acts as syntax.
    std::string expr = "{" + columns + "}: (";
    for (size_t i = 0; i < terms.size(); ++i) {
        if (i) expr += " OR ";
        expr += '"';
        for (char c : terms[i])
            if (c != '"') expr += c;
        expr += '"';
    }
    return expr + ")";
}

std::vector<int64_t> KnowledgeBase::ftsRanking(const std::vector<std::string>& terms, const std::string& table,
                                               const std::string& columns, int64_t n, const Mask& mask) const {
    std::vector<int64_t> ids;
    if (terms.empty() || n <= 0) return ids;
    // The table name is part of the statement text: only the two known tables.
    const char* sql = nullptr;
    if (table == "fts_text")
        sql = "select rowid from fts_text where fts_text match ? order by bm25(fts_text) limit ?";
    else if (table == "fts_ident")
        sql = "select rowid from fts_ident where fts_ident match ? order by bm25(fts_ident) limit ?";
    else
        return ids;
    // The mask is applied after the query, so 20 times n rows are asked for to make up for those
    // it removes: 600 for n = 30. A narrow filter can still leave fewer than n.
    int64_t limit = 0;
    if (__builtin_mul_overflow(n, int64_t{20}, &limit)) limit = std::numeric_limits<int64_t>::max();
    try {
        db_->forEach(sql, {matchExpression(terms, columns), limit}, [&](const SQLiteDB::Row& row) {
            auto id = row.empty() ? std::nullopt : row[0].intValue();
            // forEach cannot be stopped from here, so rows after the nth are passed over. bm25 is
            // lower for better matches, so the rows arrive best first.
            if (!id || static_cast<int64_t>(ids.size()) >= n) return;
            // Row ids outside the chunk range have no mask element and are skipped.
            if (*id >= 1 && static_cast<uint64_t>(*id) <= mask.size() && mask[static_cast<size_t>(*id - 1)])
                ids.push_back(*id);
        });
    } catch (const SQLiteDB::Failure&) {
        // Ids gathered before the failure are dropped too, and fusion goes on with the other
        // rankings.
        return {};
    }
    return ids;
}

std::vector<KBHit> KnowledgeBase::search(const std::string& question, int64_t k, const Filter& filter, int64_t n,
                                         const std::optional<std::vector<float>>& queryScores) const {
    auto mask = filterMask(filter);
    auto terms = queryTerms(question);
    auto identTerms = identifierTerms(terms);

    std::vector<int64_t> vectorList;
    // Without query scores this list stays empty and the full-text rankings decide alone.
    if (queryScores) vectorList = topRows(*queryScores, n, *mask);
    auto textList = ftsRanking(terms, "fts_text", "title text", n, *mask);
    // With no identifier-like term, the identifier table is searched with all the terms instead.
    auto identList = ftsRanking(identTerms.empty() ? terms : identTerms, "fts_ident", "key idents", n, *mask);

    auto fused = fuse(vectorList, textList, identList);
    if (k <= 0) return {};
    // Cut before the rows are read, so at most k ids are bound to the statement below.
    if (fused.size() > static_cast<uint64_t>(k)) fused.resize(static_cast<size_t>(k));
    if (fused.empty()) return {};

    std::string sql = "select id, domain, kind, key, version, title, text, source from chunks where id in (";
    std::vector<SQLiteDB::Arg> args;
    for (size_t i = 0; i < fused.size(); ++i) {
        sql += i ? ",?" : "?";
        args.emplace_back(fused[i].first);
    }
    sql += ")";
    // The IN query promises no order, so rows are kept by id and put back in fused order below.
    std::unordered_map<int64_t, SQLiteDB::Row> rows;
    try {
        db_->forEach(sql, args, [&](const SQLiteDB::Row& row) {
            // The fields are read by position further down, so the select list, this count and the
            // KBHit initialiser must change together.
            if (row.size() == 8)
                if (auto id = row[0].intValue()) rows[*id] = row;
        });
    } catch (const SQLiteDB::Failure&) {
        return {};
    }

    std::vector<KBHit> hits;
    for (const auto& [id, score] : fused) {
        auto it = rows.find(id);
        // A ranked id without a chunk row is skipped, so fewer than k hits may come back.
        if (it == rows.end()) continue;
        const auto& row = it->second;
        KBHit hit{id,
                  row[1].textValue(),
                  row[2].textValue(),
                  row[3].textValue(),
                  row[4].textValue(),
                  row[5].textValue(),
                  row[6].textValue(),
                  row[7].textValue(),
                  score,
                  1.0};
        // A hit found only by full text gets its similarity here too, rounded to three places
        // (0.73456 becomes 0.735), or 0 if its row has no score. Without query scores the 1.0
        // above stays.
        if (queryScores) {
            size_t i = static_cast<size_t>(id - 1);
            hit.sim = i < queryScores->size() ? std::round(static_cast<double>((*queryScores)[i]) * 1000) / 1000 : 0.0;
        }
        hits.push_back(std::move(hit));
    }
    return hits;
}

}  // namespace ovrane::knowledge
