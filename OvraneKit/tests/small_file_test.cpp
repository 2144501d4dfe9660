// Whole-file reads with a size bound: each way a file can be unusable has its
// own status, and the bound holds to the byte.
#include "ovrane/kit/system/small_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.h"

namespace ovrane {
namespace {

using Status = sys::SmallFile::Status;

TEST(SmallFile, ReadsWithinTheLimitAndNamesEachProblem) {
    testing::TempDir dir;
    const auto exact = dir.write("exact.json", "0123456789");
    const auto empty = dir.write("empty.json", "");
    std::filesystem::create_directory(dir.path() / "folder");
    std::filesystem::create_symlink(exact, dir.path() / "link.json");
    std::filesystem::create_symlink(dir.path() / "gone", dir.path() / "dangling.json");
    const auto locked = dir.write("locked.json", "secret");
    ::chmod(locked.c_str(), 0);
    struct Row {
        std::string name;
        std::uintmax_t limit;
        Status status;
        std::string bytes;
    } rows[] = {
        {"exact.json", 10, Status::ok, "0123456789"},
        {"exact.json", 9, Status::tooLarge, ""},
        {"empty.json", 0, Status::ok, ""},
        {"link.json", 10, Status::ok, "0123456789"},
        {"missing.json", 10, Status::absent, ""},
        {"dangling.json", 10, Status::absent, ""},
        {"folder", 10, Status::notRegular, ""},
        // root reads anything, whatever the mode says
        {"locked.json", 10, geteuid() == 0 ? Status::ok : Status::unreadable, geteuid() == 0 ? "secret" : ""},
    };
    for (const auto& r : rows) {
        const sys::SmallFile f = sys::SmallFile::read(dir.path() / r.name, r.limit);
        EXPECT_EQ(f.status, r.status) << r.name << " " << r.limit;
        EXPECT_EQ(f.bytes, r.bytes) << r.name;
    }
    EXPECT_EQ(sys::SmallFile::read("/dev/null", 10).status, Status::notRegular);
}

}  // namespace
}  // namespace ovrane
