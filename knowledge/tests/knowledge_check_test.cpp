// The preparation check of a knowledge folder against folders damaged the
// ways a download or a disk damages them; the damaged database also fails to
// open, so the check says beforehand what every answer would run into.
#include "ovrane/knowledge/knowledge_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "kb_fixture.h"
#include "ovrane/knowledge/knowledge_base.h"
#include "ovrane/knowledge/knowledge_folder.h"

namespace {

using ovrane::knowledge::KnowledgeBase;
using ovrane::knowledge::KnowledgeCheck;
using ovrane::knowledge::KnowledgeFolder;
using ovrane::knowledge::testing::buildMini;
using ovrane::knowledge::testing::miniOptions;
using ovrane::testing::TempDir;
namespace fs = std::filesystem;
using Problem = KnowledgeCheck::Problem;

void truncateTo(const fs::path& file, uintmax_t size) { fs::resize_file(file, size); }


// Each case builds its own mini folder, damages one thing in it and compares what
// KnowledgeCheck::run finds with the expected problem. The undamaged case must give no finding, so
// a check that rejected everything would fail here too.
TEST(KnowledgeCheck, BrokenFolders) {
    TempDir dir;
    struct Case {
        // Also names the folder built for the case, so the names must stay distinct. The folder
        // "full-text-damaged" is opened again after the loop.
        const char* name;
        std::function<void(const fs::path& folder)> damage;
        // nullopt means the check must return no finding.
        std::optional<Problem> problem;
    } cases[] = {
        {"whole", [](const fs::path&) {}, std::nullopt},
        {"full-text-damaged", [](const fs::path& f) { ovrane::knowledge::testing::damageFullTextIndex(f); },
         Problem::databaseDamaged},
        {"database-cut-short",
         [](const fs::path& f) {
             const auto db = KnowledgeFolder::databasePath(f);
             truncateTo(db, fs::file_size(db) / 2);
         },
         Problem::databaseDamaged},
        {"not-a-database",
         [](const fs::path& f) { std::ofstream(KnowledgeFolder::databasePath(f)) << std::string(8192, 'x'); },
         Problem::databaseDamaged},
        {"vectors-cut-short",
         [](const fs::path& f) {
             const auto v = KnowledgeFolder::vectorPath(f);
             // The size is unsigned, so the vector file must hold at least 64 bytes; with fewer
             // the subtraction would wrap to a huge size.
             truncateTo(v, fs::file_size(v) - 64);
         },
         Problem::vectorsDamaged},
        {"vectors-of-another-pack",
         [&](const fs::path& f) {
             // The copied file is left exactly as it was built. What is wrong is that it was built
             // with vectorRows 5 for another folder and does not belong to this database.
             auto o = miniOptions();
             o.vectorRows = 5;
             const auto other = buildMini(dir, "other", o);
             fs::copy_file(KnowledgeFolder::vectorPath(other), KnowledgeFolder::vectorPath(f),
                           fs::copy_options::overwrite_existing);
         },
         Problem::vectorsDamaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = buildMini(dir, c.name);
        c.damage(folder);
        const auto finding = KnowledgeCheck::run(folder.string());
        // A mismatch ends the whole test here. Past this line both optionals agree, so once the
        // empty case is skipped both can be dereferenced.
        ASSERT_EQ(finding.has_value(), c.problem.has_value()) << (finding ? finding->detail : "");
        if (!finding) continue;
        EXPECT_EQ(finding->problem, *c.problem);
        EXPECT_FALSE(finding->detail.empty());
    }
    // The damaged full-text index is what made every answer fail: the answer
    // says what to do, the database's own words go to the log.
    const auto damaged = dir.path() / "full-text-damaged";
    ::testing::internal::CaptureStderr();
    // Opening must throw. ADD_FAILURE only records the failure and does not return, so the stderr
    // capture is still ended below.
    try {
        KnowledgeBase kb(damaged.string());
        ADD_FAILURE() << "opened";
    } catch (const ovrane::knowledge::SQLiteDB::Failure& failure) {
        EXPECT_EQ(failure.message(), "지식베이스의 낱말 검색(SQLite FTS5)을 쓸 수 없어요. " +
                                         std::string(KnowledgeCheck::nextStep));
    }
    // Ends the capture started before the open. The log must name both the folder and the table
    // that failed, which the message shown to the user leaves out.
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("full-text-damaged"), std::string::npos) << log;
    EXPECT_NE(log.find("fts_text: "), std::string::npos) << log;
}

}  // namespace
