// Knowledge folders built at run time from the checked-in SQL of tests/data.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "folder_builder.h"
#include "ovrane/knowledge/knowledge_base.h"
#include "ovrane/knowledge/knowledge_folder.h"
#include "test_support.h"

namespace ovrane::knowledge::testing {

inline constexpr size_t miniDim = 32;

inline std::string miniSql() { return ovrane::testing::readFile(std::string(OVRANE_TEST_DATA) + "/mini.sql"); }

inline fixtures::BuildOptions miniOptions() {
    fixtures::BuildOptions o;
    o.dim = miniDim;
    return o;
}

// The mini pack in dir/name, with hash-embedded vectors of miniDim unless the
// options say otherwise.
inline std::filesystem::path buildMini(const ovrane::testing::TempDir& dir, const std::string& name = "kb",
                                       const fixtures::BuildOptions& options = miniOptions()) {
    auto folder = dir.path() / name;
    fixtures::buildFolder(folder, miniSql(), options);
    return folder;
}

// Garbage over the first page of the full-text index's data (found with
// SQLite's dbstat table, by Debian's python3): the damage a disk or an
// interrupted copy leaves, behind "database disk image is malformed".
inline void damageFullTextIndex(const std::filesystem::path& folder) {
    const auto db = KnowledgeFolder::databasePath(folder);
    const auto found = ovrane::testing::python(
        "import sqlite3\n"
        "c = sqlite3.connect('" + db.string() + "')\n"
        "print(*c.execute(\"select min(pageno), (select page_size from pragma_page_size) from dbstat "
        "where name = 'fts_text_data'\").fetchone())\n");
    int page = 0, size = 0;
    ASSERT_EQ(std::sscanf(found.c_str(), "%d %d", &page, &size), 2) << found;
    std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(std::streamoff(page - 1) * size);
    const std::string garbage(size_t(size), '\xa5');
    file.write(garbage.data(), std::streamsize(garbage.size()));
}

inline std::string referencesSql() {
    return ovrane::testing::readFile(std::string(OVRANE_TEST_DATA) + "/references.sql");
}

// The names and chunks of the reference builder's tests in dir/name.
inline std::filesystem::path buildReferences(const ovrane::testing::TempDir& dir, const std::string& name = "refs",
                                             const fixtures::BuildOptions& options = miniOptions()) {
    auto folder = dir.path() / name;
    fixtures::buildFolder(folder, referencesSql(), options);
    return folder;
}

// A suite whose tests share one references folder, opened once per suite.
struct ReferencesSuite : ::testing::Test {
    static inline ovrane::testing::TempDir* dir = nullptr;
    static inline std::shared_ptr<KnowledgeBase> kb;
    static void SetUpTestSuite() {
        dir = new ovrane::testing::TempDir;
        kb = std::make_shared<KnowledgeBase>(buildReferences(*dir).string());
    }
    static void TearDownTestSuite() {
        kb.reset();
        delete dir;
        dir = nullptr;
    }
};

// A suite whose tests share one mini pack, opened once per suite; `embed` gives
// the vector scores of a question under the pack's hash embedding.
struct MiniSuite : ::testing::Test {
    static inline ovrane::testing::TempDir* dir = nullptr;
    static inline KnowledgeBase* kb = nullptr;
    static void SetUpTestSuite() {
        dir = new ovrane::testing::TempDir;
        kb = new KnowledgeBase(buildMini(*dir).string());
    }
    static void TearDownTestSuite() {
        delete kb;
        delete dir;
    }
    static std::vector<float> embed(const std::string& question) {
        return *kb->scores(fixtures::hashEmbed(question, miniDim));
    }
};

}  // namespace ovrane::knowledge::testing
