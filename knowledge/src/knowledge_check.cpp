/*
 * Tests a knowledge folder for damage and turns the outcome into a message for the user. The
 * database is checked first, because its chunk count is what the vector file is then measured
 * against, and the first problem found ends the run. An empty result means nothing was found
 * wrong.
 */
#include "ovrane/knowledge/knowledge_check.h"

#include "ovrane/knowledge/knowledge_folder.h"
#include "ovrane/knowledge/sqlite_db.h"
#include "ovrane/knowledge/vector_index.h"

#include <filesystem>

namespace ovrane::knowledge {

std::optional<KnowledgeCheck::Finding> KnowledgeCheck::run(const std::string& folder) {
    const std::filesystem::path dir(folder);
    std::optional<int64_t> chunks;
    try {
        SQLiteDB db(KnowledgeFolder::databasePath(dir).string());
        std::string verdict;
        // quick_check gives "ok", or up to 100 lines, one per fault found.
        db.forEach("pragma quick_check", {}, [&](const SQLiteDB::Row& row) {
            if (row.empty()) return;
            if (!verdict.empty()) verdict += "; ";
            verdict += row[0].textValue();
        });
        if (verdict != "ok") return Finding{Problem::databaseDamaged, verdict};
        db.forEach("select count(*) from chunks", {}, [&](const SQLiteDB::Row& row) {
            if (!row.empty()) chunks = row[0].intValue();
        });
    } catch (const SQLiteDB::Failure& failure) {
        // Failures to open the database or to count its chunks end up here as well.
        return Finding{Problem::databaseDamaged, failure.message()};
    }
    const auto vectors = KnowledgeFolder::vectorPath(dir);
    std::error_code ec;
    // The vector file is optional. symlink_status does not follow links, so a dangling link still
    // counts as present and goes on to be opened.
    if (!std::filesystem::exists(std::filesystem::symlink_status(vectors, ec))) return std::nullopt;
    try {
        VectorIndex index(vectors.string());
        // Each chunk needs one row: 900 rows for 1200 chunks is reported as damage.
        if (chunks && index.rows() != uint64_t(*chunks))
            return Finding{Problem::vectorsDamaged, std::string(KnowledgeFolder::vectorFile) + " has " +
                                                        std::to_string(index.rows()) + " rows for " +
                                                        std::to_string(*chunks) + " chunks"};
    } catch (const VectorIndex::Failure& failure) {
        return Finding{Problem::vectorsDamaged, failure.message()};
    }
    return std::nullopt;
}

std::string KnowledgeCheck::text(Problem problem) {
    switch (problem) {
        case Problem::databaseDamaged:
            return "지식베이스 파일(infra.sqlite)이 망가져서 출처를 찾을 수 없어요. " + std::string(nextStep);
        case Problem::vectorsDamaged:
            return "지식베이스의 벡터 파일(infra_vectors.f16.npy)이 망가졌거나 덜 받아졌어요. " + std::string(nextStep);
    }
    return {};
}

}  // namespace ovrane::knowledge
