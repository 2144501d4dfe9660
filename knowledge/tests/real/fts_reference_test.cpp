// The full-text rankings and value reads against the programs that define them:
// the sqlite3 command-line program running the same MATCH on the same file,
// and CPython's float repr.
#include <gtest/gtest.h>

#include <sstream>

#include "../kb_fixture.h"
#include "ovrane/kit/text/py_text.h"
#include "ovrane/knowledge/knowledge_base.h"

using ovrane::knowledge::KnowledgeBase;
using ovrane::knowledge::SQLiteDB;
using ovrane::testing::TempDir;

namespace {

// The rowids sqlite3 prints for the same statement, the expression inlined as
// an SQL string literal.
std::vector<int64_t> sqlite3Ranking(const std::filesystem::path& db, const std::string& table,
                                    const std::string& expression, int64_t limit) {
    // Inside an SQL literal a single quote is written twice, so it's becomes 'it''s'. Double
    // quotes belong to the MATCH expression and pass unchanged.
    std::string literal = "'";
    for (char c : expression) literal += c == '\'' ? std::string("''") : std::string(1, c);
    literal += "'";
    // bm25 gives better matches lower values, so ascending order puts the best row first.
    std::string sql = "select rowid from " + table + " where " + table + " match " + literal + " order by bm25(" +
                      table + ") limit " + std::to_string(limit) + ";";
    // Opened read-only, because the caller's KnowledgeBase has the same file open.
    auto result = ovrane::testing::run({"sqlite3", "-readonly", db.string(), sql});
    // Does not stop the function. If sqlite3 fails without output, the list stays empty and the
    // caller's comparison shows it.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<int64_t> ids;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) ids.push_back(std::stoll(line));
    return ids;
}

}  // namespace

// Every ranking of a search equals the first n rows sqlite3 gives for its MATCH.
void expectRankingsMatchSqlite3(const KnowledgeBase& kb, const std::vector<std::string>& questions, int64_t n) {
    const auto db = kb.folder() / "infra.sqlite";
    // Every chunk is allowed, since the sqlite3 statement has no filter to match.
    KnowledgeBase::Mask all(kb.chunkCount(), true);
    for (const auto& question : questions) {
        auto terms = KnowledgeBase::queryTerms(question);
        auto idents = KnowledgeBase::identifierTerms(terms);
        // A question without identifiers searches the identifier table with all its terms, so that
        // table is compared for every question.
        if (idents.empty()) idents = terms;
        for (const auto& [table, columns, list] :
             {std::tuple{"fts_text", "title text", terms}, std::tuple{"fts_ident", "key idents", idents}}) {
            auto ours = kb.ftsRanking(list, table, columns, n, all);
            // Both sides use the same expression, so only matching and ranking can differ. For n =
            // 3 sqlite3 is asked for 60 rows and the list is cut to 3; a shorter list is left as
            // it is.
            auto theirs = sqlite3Ranking(db, table, KnowledgeBase::matchExpression(list, columns), n * 20);
            if (theirs.size() > static_cast<size_t>(n)) theirs.resize(static_cast<size_t>(n));
            // Compares rowids in order, so rows with equal scores must also come out in the same
            // order.
            EXPECT_EQ(ours, theirs) << question << " over " << table;
        }
    }
}

TEST(FtsReference, MiniPackRankingsEqualSqlite3) {
    TempDir dir;
    KnowledgeBase kb(ovrane::knowledge::testing::buildMini(dir).string());
    expectRankingsMatchSqlite3(kb,
                               {"aws s3 ls --recursive for aws_s3_bucket", "S3 버킷 목록 보여줘",
                                "EBS 스냅샷 만들기 create-snapshot", "spec.template.spec replicas Deployment",
                                "actions/checkout with.fetch-depth", "pods and ports"},
                               3);
}

TEST(FtsReference, RealValuesReadAsPythonPrintsThem) {
    TempDir dir;
    // Values where float printing is delicate. Python switches to an exponent at 1e16 but writes
    // 1e15 in full, 5e-324 is the smallest positive double, 9007199254740993.0 is 2^53 + 1 and
    // rounds to the even neighbour ending in 992, and 0.30000000000000004 needs all 17 digits.
    const std::vector<std::string> literals = {"2.0",   "-2.0",  "0.25",     "1e-05",   "1.5e-07", "1e16",
                                               "1e15",  "123456789.125", "0.1", "1e300", "5e-324",
                                               "9007199254740993.0", "0.30000000000000004"};
    std::string sql = "create table t(i integer, v real);";
    // The index goes into column i, so that ordering by it returns the values in the order in
    // which Python receives them.
    for (size_t i = 0; i < literals.size(); ++i)
        sql += "insert into t values (" + std::to_string(i) + ", " + literals[i] + ");";
    ovrane::knowledge::fixtures::writeDatabase(dir.path() / "t.sqlite", sql);
    SQLiteDB db((dir.path() / "t.sqlite").string());
    std::string ours;
    db.forEach("select v from t order by i", {}, [&](const SQLiteDB::Row& row) { ours += row[0].textValue() + "\n"; });
    // Python parses the same literals itself and prints one repr per line, which is the layout
    // collected in ours.
    std::string script = "import sys\nfor s in sys.stdin.read().split():\n    print(repr(float(s)))\n";
    std::string input;
    for (const auto& l : literals) input += l + "\n";
    EXPECT_EQ(ours, ovrane::testing::python(script, input));
}
