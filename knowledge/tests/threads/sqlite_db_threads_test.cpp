// One database connection shared by several threads.
#include "ovrane/knowledge/sqlite_db.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "folder_builder.h"
#include "test_support.h"

using ovrane::knowledge::SQLiteDB;
using ovrane::testing::TempDir;

namespace {

// A table of ids 1 to 9.
struct Typed : ::testing::Test {
    TempDir dir;
    std::filesystem::path file = dir.path() / "t.sqlite";
    void SetUp() override {
        ovrane::knowledge::fixtures::writeDatabase(
            file, "create table t(id integer); insert into t values (1), (2), (3), (4), (5), (6), (7), (8), (9);");
    }
};

}  // namespace

TEST_F(Typed, StatementsFromManyThreadsDoNotInterleave) {
    // One connection for all threads, so their statements compete for it.
    SQLiteDB db(file.string());
    std::vector<std::jthread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                std::vector<int64_t> ids;
                // The bound runs from 1 to 9 and differs between neighbouring threads at the same
                // step: at i = 0, thread 0 asks for one row and thread 7 for eight. A binding or
                // row taken from another thread would therefore tend to change the count.
                db.forEach("select id from t where id <= ? order by id", {int64_t{1 + (t + i) % 9}},
                           [&](const SQLiteDB::Row& row) { ids.push_back(*row[0].intValue()); });
                if (ids.size() != static_cast<size_t>(1 + (t + i) % 9)) ++bad;
            }
        });
    // Destroying the threads joins them, so the counter is final before it is checked.
    threads.clear();
    EXPECT_EQ(bad.load(), 0);
}
