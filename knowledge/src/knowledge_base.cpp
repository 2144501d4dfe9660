#include "ovrane/knowledge/knowledge_base.h"

#include <future>
#include <system_error>
#include <unordered_map>

#include "ovrane/kit/answer/answer_fixes.h"
#include "ovrane/kit/system/error_line.h"
#include "ovrane/kit/system/platform.h"
#include "ovrane/kit/text/rx.h"
#include "ovrane/knowledge/knowledge_check.h"
#include "ovrane/knowledge/knowledge_folder.h"

namespace ovrane::knowledge {

namespace {

using Opened = std::shared_ptr<KnowledgeBase>;

// The process-wide slot and the opens in progress. An open runs without any of
// these locks, so one slow open (a folder on a hung network file system) holds
// up only the callers that asked for the same folder. Tickets order the asks:
// an open that finishes after a later ask was served does not take the slot.
struct SharedState {
    std::mutex openLock;  // guards opening and nextTicket
    struct Opening {
        std::shared_future<Opened> result;
        uint64_t ticket;  // of the latest ask for this folder
    };
    std::map<std::filesystem::path, Opening> opening;
    uint64_t nextTicket = 0;

    std::mutex instanceLock;  // guards instance and instanceTicket; never held while taking openLock
    Opened instance;
    uint64_t instanceTicket = 0;
};

// Never destroyed: a detached warm-up may still hold it while the process exits.
SharedState& sharedState() {
    static SharedState* const state = new SharedState;
    return *state;
}

Opened instanceFor(SharedState& state, const std::filesystem::path& resolved) {
    std::lock_guard guard(state.instanceLock);
    if (state.instance && state.instance->folder() == resolved) return state.instance;
    return nullptr;
}

// Appends a value to its names table and returns its position there.
size_t codeOf(const std::string& value, std::vector<std::string>& names,
              std::unordered_map<std::string, size_t>& positions) {
    auto [it, inserted] = positions.try_emplace(value, names.size());
    if (inserted) names.push_back(value);
    return it->second;
}

}  // namespace

std::vector<std::string> KnowledgeBase::defaultFolders() {
    std::vector<std::string> folders;
    if (auto v = sys::Platform::environment("INFRA_DATA"); v && !v->empty()) folders.push_back(*v);
    folders.push_back(sys::Platform::homeDirectory() + "/ovrane-chat/data");
    if (auto data = sys::Platform::appDataDirectory()) folders.push_back(*data + "/knowledge");
    return folders;
}

bool KnowledgeBase::isKnowledgeFolder(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path + "/" + std::string(KnowledgeFolder::databaseFile), ec);
}

std::filesystem::path KnowledgeBase::resolve(const std::string& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) absolute = path;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, ec);
    if (ec) resolved = absolute.lexically_normal();
    // "/a/b/" and "/a/b" name the same folder.
    if (resolved.has_relative_path() && !resolved.has_filename()) resolved = resolved.parent_path();
    return resolved;
}

std::shared_ptr<KnowledgeBase> KnowledgeBase::shared(const std::string& path) {
    auto& state = sharedState();
    const auto resolved = resolve(path);
    std::promise<Opened> promise;
    std::shared_future<Opened> pending;
    {
        std::lock_guard open(state.openLock);
        const uint64_t ticket = ++state.nextTicket;
        if (auto kb = instanceFor(state, resolved)) {
            // Asked for last: an open of another folder still running does not replace it.
            std::lock_guard guard(state.instanceLock);
            if (state.instance == kb) state.instanceTicket = ticket;
            return kb;
        }
        if (auto it = state.opening.find(resolved); it != state.opening.end()) {
            pending = it->second.result;
            it->second.ticket = ticket;
        } else {
            state.opening.emplace(resolved, SharedState::Opening{promise.get_future().share(), ticket});
        }
    }
    // Someone else opens this folder: share their result or failure.
    if (pending.valid()) return pending.get();

    Opened kb;
    try {
        kb = std::make_shared<KnowledgeBase>(path);
    } catch (...) {
        {
            std::lock_guard open(state.openLock);
            state.opening.erase(resolved);
        }
        promise.set_exception(std::current_exception());
        throw;
    }
    Opened previous;
    {
        std::lock_guard open(state.openLock);
        auto it = state.opening.find(resolved);
        const uint64_t ticket = it->second.ticket;
        state.opening.erase(it);
        std::lock_guard guard(state.instanceLock);
        if (ticket > state.instanceTicket) {
            previous = std::exchange(state.instance, kb);
            state.instanceTicket = ticket;
        }
    }
    promise.set_value(kb);
    // The previous knowledge base closes here, outside the locks, unless others hold it.
    return kb;
}

std::shared_ptr<KnowledgeBase> KnowledgeBase::ifOpen(const std::string& path) {
    return instanceFor(sharedState(), resolve(path));
}

KnowledgeBase::KnowledgeBase(const std::string& folder) : folder_(resolve(folder)) {
    db_ = std::make_unique<SQLiteDB>(KnowledgeFolder::databasePath(folder_).string());

    for (const char* table : {"fts_text", "fts_ident"}) {
        try {
            db_->forEach(std::string("select rowid from ") + table + " limit 0", {}, [](const SQLiteDB::Row&) {});
        } catch (const SQLiteDB::Failure& failure) {
            // The user reads what failed and what to do; the database's own
            // words go to the log.
            sys::errorLine("the knowledge base's full-text index in " + folder_.string() + " cannot be used: " + table +
                           ": " + failure.message());
            throw SQLiteDB::Failure("지식베이스의 낱말 검색(SQLite FTS5)을 쓸 수 없어요. " +
                                    std::string(KnowledgeCheck::nextStep));
        }
    }

    try {
        bool first = true;
        db_->forEach("select v from meta where k='built'", {}, [&](const SQLiteDB::Row& row) {
            if (first && !row.empty()) built_ = row[0].textValue();
            first = false;
        });
    } catch (const SQLiteDB::Failure&) {
        built_.clear();  // a folder without a meta table still opens
    }

    std::error_code ec;
    auto vectorPath = KnowledgeFolder::vectorPath(folder_);
    if (std::filesystem::exists(std::filesystem::symlink_status(vectorPath, ec))) {
        try {
            vectors_ = std::make_unique<VectorIndex>(vectorPath.string());
        } catch (const text::Error&) {
            vectors_.reset();  // the folder works without vector ranking
        }
    }

    std::unordered_map<std::string, size_t> domains, kinds, versions;
    int64_t expected = 1;
    db_->forEach("select id, domain, kind, version, key from chunks order by id", {}, [&](const SQLiteDB::Row& row) {
        auto id = row.size() == 5 ? row[0].intValue() : std::nullopt;
        if (id != expected) throw SQLiteDB::Failure("chunk ids are not 1...n");
        ++expected;
        size_t d = codeOf(row[1].textValue(), domainNames_, domains);
        size_t k = codeOf(row[2].textValue(), kindNames_, kinds);
        size_t v = codeOf(row[3].textValue(), versionNames_, versions);
        // The compact codes hold 256 domains and 65,536 kinds and versions.
        if (d > UINT8_MAX) throw SQLiteDB::Failure("knowledge folder has more than 256 domains");
        if (k > UINT16_MAX) throw SQLiteDB::Failure("knowledge folder has more than 65536 kinds");
        if (v > UINT16_MAX) throw SQLiteDB::Failure("knowledge folder has more than 65536 versions");
        domainCode_.push_back(static_cast<uint8_t>(d));
        kindCode_.push_back(static_cast<uint16_t>(k));
        versionCode_.push_back(static_cast<uint16_t>(v));
        keys_.push_back(row[4].textValue());
    });

    if (vectors_ && vectors_->rows() != chunkCount())
        throw SQLiteDB::Failure(std::string(KnowledgeFolder::vectorFile) + " has " + std::to_string(vectors_->rows()) + " rows for " +
                                std::to_string(chunkCount()) + " chunks");
}

std::optional<std::vector<float>> KnowledgeBase::scores(std::span<const float> query) const {
    if (!vectors_ || query.size() != vectors_->dim()) return std::nullopt;
    try {
        return vectors_->scores(query);
    } catch (const VectorIndex::Failure&) {
        // The file changed under the open folder and does not read as its
        // matrix now: this query goes without vector ranking.
        return std::nullopt;
    }
}

std::vector<int64_t> KnowledgeBase::chunkIds(const std::string& kind, const std::string& key) const {
    // kind NUL key -> ids; texts from the database never hold a NUL.
    using Index = std::unordered_map<std::string, std::vector<int64_t>>;
    auto index = cached<Index>("chunkIds", [this] {
        Index built;
        for (size_t i = 0; i < keys_.size(); ++i) {
            std::string entry = kindNames_[kindCode_[i]];
            entry += '\0';
            entry += keys_[i];
            built[std::move(entry)].push_back(static_cast<int64_t>(i) + 1);
        }
        return built;
    });
    std::string entry = kind;
    entry += '\0';
    entry += key;
    auto it = index->find(entry);
    return it == index->end() ? std::vector<int64_t>{} : it->second;
}

std::optional<std::string> KnowledgeBase::chunk(const std::string& kind, const std::string& key,
                                                const std::optional<std::string>& version) const {
    // The lowest id of that kind, key (and version) is found in memory and only
    // its text is read: the chunk "select text from chunks where kind=? and
    // key=? [and version=?] order by id limit 1" gives, without a table scan.
    for (int64_t id : chunkIds(kind, key)) {
        if (version && versionNames_[versionCode_[static_cast<size_t>(id - 1)]] != *version) continue;
        std::optional<std::string> text;
        try {
            db_->forEach("select text from chunks where id=?", {id}, [&](const SQLiteDB::Row& row) {
                if (!row.empty() && row[0].kind() != SQLiteDB::Value::Kind::null) text = row[0].textValue();
            });
        } catch (const SQLiteDB::Failure&) {
            return std::nullopt;
        }
        return text;
    }
    return std::nullopt;
}

std::vector<std::string> KnowledgeBase::texts(const std::string& kind, const std::string& key, int64_t limit) const {
    // As "... where kind=? and key=? order by id limit ?": the limit counts rows
    // before NULL texts are left out.
    auto ids = chunkIds(kind, key);
    if (limit >= 0 && static_cast<uint64_t>(limit) < ids.size()) ids.resize(static_cast<size_t>(limit));
    if (ids.empty()) return {};
    std::string sql = "select text from chunks where id in (";
    std::vector<SQLiteDB::Arg> args;
    for (size_t i = 0; i < ids.size(); ++i) {
        sql += i ? ",?" : "?";
        args.emplace_back(ids[i]);
    }
    return strings(sql + ") order by id", args);
}

std::vector<std::string> KnowledgeBase::strings(const std::string& sql, const std::vector<SQLiteDB::Arg>& args) const {
    std::vector<std::string> out;
    try {
        db_->forEach(sql, args, [&](const SQLiteDB::Row& row) {
            if (!row.empty() && row[0].kind() != SQLiteDB::Value::Kind::null) out.push_back(row[0].textValue());
        });
    } catch (const SQLiteDB::Failure&) {
        return {};
    }
    return out;
}

std::optional<SQLiteDB::Row> KnowledgeBase::firstRow(const std::string& sql,
                                                     const std::vector<SQLiteDB::Arg>& args) const {
    std::optional<SQLiteDB::Row> first;
    db_->forEach(sql + " limit 1", args, [&](const SQLiteDB::Row& row) {
        if (!first) first = row;
    });
    return first;
}

std::shared_ptr<const std::map<std::string, std::set<std::string>>> KnowledgeBase::dottedNames() const {
    using Names = std::map<std::string, std::set<std::string>>;
    return cached<Names>("dotted", [this] {
        Names names;
        try {
            db_->forEach("select idents from chunks where domain in ('k8s', 'eks')", {},
                         [&](const SQLiteDB::Row& row) {
                             if (row.empty()) return;
                             for (const auto& name : AnswerFixes::dotted().findAll(row[0].textValue()))
                                 names[name.substr(name.rfind('.') + 1)].insert(name);
                         });
        } catch (const SQLiteDB::Failure&) {
            // What was read before the failure is kept.
        }
        return names;
    });
}

}  // namespace ovrane::knowledge
