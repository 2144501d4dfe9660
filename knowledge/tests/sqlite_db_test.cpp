/*
 * Checks the read-only SQLite connection: how stored values turn into Value objects, how arguments
 * are bound, and how failures reach the caller. The conversion tests need no database. The fixture
 * tests each get a newly written file of nine rows and read it through forEach(), mostly by way of
 * a helper that collects the rows. Failures are compared by message, and several tests run another
 * statement afterwards to show that the connection still works.
 */
#include "ovrane/knowledge/sqlite_db.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "folder_builder.h"
#include "test_support.h"

using ovrane::knowledge::SQLiteDB;
using Value = SQLiteDB::Value;
using ovrane::testing::TempDir;

namespace {

// Copies each row out of the callback, so the rows can be examined after the statement has ended.
std::vector<SQLiteDB::Row> rowsOf(SQLiteDB& db, const std::string& sql, const std::vector<SQLiteDB::Arg>& args = {}) {
    std::vector<SQLiteDB::Row> rows;
    db.forEach(sql, args, [&](const SQLiteDB::Row& row) { rows.push_back(row); });
    return rows;
}

// Only SQLiteDB::Failure is turned into text; an exception of another type passes through and
// fails the test.
std::string failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const SQLiteDB::Failure& e) {
        return e.message();
    }
    // Differs from the messages expected here, so a call that wrongly succeeds shows up in the
    // comparison.
    return "(no failure)";
}

struct Typed : ::testing::Test {
    // Declared before the file path, whose initializer uses it.
    TempDir dir;
    std::filesystem::path file = dir.path() / "t.sqlite";
    void SetUp() override {
        // Column v has no declared type, so SQLite converts nothing on insert and each value keeps
        // its own storage class: 2.0 stays a real and 'text' stays text.
        ovrane::knowledge::fixtures::writeDatabase(file, R"(
            create table t(id integer, v);
            insert into t values (1, 12), (2, 12.5), (3, NULL), (4, x'61620063'), (5, 'text'), (6, x'ff41'),
                                 (7, -5), (8, 2.0), (9, '');
        )");
    }
};

}  // namespace

// Reals are cut toward zero, so -3.9 gives -3. Text must consist entirely of ASCII digits after at
// most one sign; blanks, trailing letters and a sign alone give no value. Anything outside the
// int64 range gives none either, as 9223372036854775808 does, one above the maximum.
TEST(SQLiteValue, IntValue) {
    // Above the int64 maximum of about 9.22e18, so converting it without a range check would be
    // undefined behaviour.
    const double big = 1e19;
    struct Case {
        Value value;
        std::optional<int64_t> expected;
    } cases[] = {
        {Value::makeInt(12), 12},
        {Value::makeInt(INT64_MIN), INT64_MIN},
        {Value::makeReal(-3.9), -3},
        {Value::makeReal(3.9), 3},
        {Value::makeReal(big), std::nullopt},
        {Value::makeReal(std::nan("")), std::nullopt},
        {Value::makeReal(-std::numeric_limits<double>::infinity()), std::nullopt},
        {Value::makeText("+7"), 7},
        {Value::makeText("-7"), -7},
        {Value::makeText("007"), 7},
        {Value::makeText("9223372036854775807"), INT64_MAX},
        {Value::makeText("-9223372036854775808"), INT64_MIN},
        {Value::makeText("9223372036854775808"), std::nullopt},
        {Value::makeText("12345678901234567890"), std::nullopt},
        {Value::makeText("7a"), std::nullopt},
        {Value::makeText(""), std::nullopt},
        {Value::makeText("-"), std::nullopt},
        {Value::makeText("+"), std::nullopt},
        {Value::makeText(" 7"), std::nullopt},
        {Value::makeText("7 "), std::nullopt},
        {Value::makeText("+-7"), std::nullopt},
        {Value::makeText("٣"), std::nullopt},  // a non-ASCII digit
        {Value::makeNull(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value.intValue(), c.expected) << c.value.textValue();
}

// A real keeps a decimal point or an exponent, so 2.0 does not read like the integer 2. 1e15 is
// written out in full while 1e16 switches to an exponent, and negative zero keeps its sign. Null
// reads as empty text.
TEST(SQLiteValue, TextValue) {
    struct Case {
        Value value;
        const char* expected;
    } cases[] = {
        {Value::makeInt(-5), "-5"},  {Value::makeInt(0), "0"},          {Value::makeReal(2), "2.0"},
        {Value::makeReal(-2), "-2.0"}, {Value::makeReal(0.25), "0.25"}, {Value::makeReal(1e-05), "1e-05"},
        {Value::makeReal(1e16), "1e+16"}, {Value::makeReal(1e15), "1000000000000000.0"},
        {Value::makeReal(0.1), "0.1"}, {Value::makeReal(-0.0), "-0.0"}, {Value::makeText("x"), "x"},      {Value::makeNull(), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value.textValue(), c.expected);
}

TEST_F(Typed, StorageClassesBecomeValues) {
    SQLiteDB db(file.string());
    auto rows = rowsOf(db, "select v from t order by id");
    // The row with id n is at index n - 1; the assertion protects the indexing below.
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[0][0], Value::makeInt(12));
    EXPECT_EQ(rows[1][0], Value::makeReal(12.5));
    EXPECT_EQ(rows[2][0], Value::makeNull());
    EXPECT_EQ(rows[3][0], Value::makeText("ab"));        // a blob up to its first NUL
    EXPECT_EQ(rows[4][0], Value::makeText("text"));
    // The universal character escape takes exactly four hex digits, so the A after it is a letter
    // of its own: byte 41, which follows the invalid byte ff.
    EXPECT_EQ(rows[5][0], Value::makeText("\uFFFDA"));  // ill-formed UTF-8 repaired
    EXPECT_EQ(rows[8][0], Value::makeText(""));
}

TEST_F(Typed, ParametersBindByPosition) {
    SQLiteDB db(file.string());
    // The placeholders are filled from left to right: the selected constant, the lower id bound,
    // the type name. Only ids 2 (12.5) and 8 (2.0) hold reals.
    auto rows = rowsOf(db, "select id, ? from t where id >= ? and typeof(v) = ? order by id",
                       {SQLiteDB::Arg::text("tag"), SQLiteDB::Arg::integer(2), SQLiteDB::Arg::text("real")});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (SQLiteDB::Row{Value::makeInt(2), Value::makeText("tag")}));
    EXPECT_EQ(rows[1][0], Value::makeInt(8));
    // A text parameter that looks like SQL stays a value.
    EXPECT_TRUE(rowsOf(db, "select id from t where v = ?", {"x' or 1=1 --"}).empty());
}

TEST_F(Typed, NoRowsNeverCallsBody) {
    SQLiteDB db(file.string());
    EXPECT_TRUE(rowsOf(db, "select * from t limit 0").empty());
    // SQLite compiles such text to no statement at all, which counts as an empty result and not as
    // a failure.
    EXPECT_TRUE(rowsOf(db, "  -- nothing but a comment").empty());
}

TEST_F(Typed, FailingBodyFinalizesAndFreesTheLock) {
    SQLiteDB db(file.string());
    // Unrelated to Failure, so the test shows that the body's own exception comes out unchanged.
    struct Stop {};
    int delivered = 0;
    EXPECT_THROW(db.forEach("select id from t order by id", {},
                            [&](const SQLiteDB::Row&) {
                                if (++delivered == 2) throw Stop{};
                            }),
                 Stop);
    EXPECT_EQ(delivered, 2);
    // Uses the same connection again: a lock still held would block here, and the full count shows
    // that the interrupted read left nothing behind.
    EXPECT_EQ(rowsOf(db, "select count(*) from t")[0][0], Value::makeInt(9));
}

TEST_F(Typed, StatementFailures) {
    SQLiteDB db(file.string());
    // This and the next statement fail while being compiled, before any row exists.
    EXPECT_EQ(failureOf([&] { rowsOf(db, "select nope from t"); }), "no such column: nope");
    EXPECT_EQ(failureOf([&] { rowsOf(db, "selec 1"); }), "near \"selec\": syntax error");
    // Read-only: writes fail even though the file is writable.
    EXPECT_EQ(failureOf([&] { rowsOf(db, "insert into t values (10, 1)"); }),
              "attempt to write a readonly database");
    // A step failure after delivered rows: those rows stay delivered.
    int delivered = 0;
    EXPECT_EQ(failureOf([&] {
                  // abs(1) succeeds and is delivered. The second row is the smallest int64, whose
                  // absolute value does not fit, so the failure comes while stepping.
                  db.forEach("select abs(v) from (select 1 as v union all select -9223372036854775807 - 1)",
                             {}, [&](const SQLiteDB::Row&) { ++delivered; });
              }),
              "integer overflow");
    EXPECT_EQ(delivered, 1);
}

TEST(SQLiteOpen, Failures) {
    TempDir dir;
    auto missing = dir.path() / "no" / "such" / "infra.sqlite";
    EXPECT_EQ(failureOf([&] { SQLiteDB db(missing.string()); }), "unable to open database file");
    // The failed open must not have created the missing folders.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "no"));
    // A path is never read as a URI: these name files in a folder "file:" here.
    auto real = dir.path() / "real.sqlite";
    ovrane::knowledge::fixtures::writeDatabase(real, "create table t(x)");
    // Read as URIs, the first two would open the real database and the last two one in memory, so
    // each failure shows that the name was taken literally.
    for (const std::string& name : {"file:" + real.string(), "file:" + real.string() + "?mode=ro",
                                    std::string("file::memory:"), std::string("file:x?mode=memory")})
        EXPECT_EQ(failureOf([&] { SQLiteDB db(name); }), "unable to open database file") << name;
    // A file that is not a database opens; its first statement fails.
    auto junk = dir.write("junk.sqlite", std::string(4096, 'x'));
    SQLiteDB db(junk.string());
    // SQLite reads the file header only when a statement needs it, which is why the constructor
    // above succeeds.
    EXPECT_EQ(failureOf([&] { rowsOf(db, "select 1 from sqlite_master"); }), "file is not a database");
}

