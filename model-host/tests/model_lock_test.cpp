#include "ovrane/model/model_error.h"
#include "ovrane/model/model_lock.h"
#include "support/lock_holder_process.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace ovrane::model {
namespace {

namespace fs = std::filesystem;
using ovrane::testing::ScopedEnv;
using ovrane::testing::TempDir;
using testing::HolderProcess;

// A temporary home with the video application's folder, so that the default
// lock path is guarded.
struct Home {
    TempDir dir;
    ScopedEnv home{"HOME", dir.path().string()};
    ScopedEnv lock{"OVRANE_LOCK", std::nullopt};
    Home() { fs::create_directories(dir.path() / "brindle-reel"); }
    fs::path lockPath() const { return dir.path() / "brindle-reel/.model.lock"; }
};

void writeMark(const std::string& text) {
    std::ofstream(ModelLock::markPath(), std::ios::binary) << text;
}

TEST(ModelLock, PathsFollowTheEnvironment) {
    Home home;
    EXPECT_EQ(ModelLock::lockPath(), home.lockPath());
    EXPECT_EQ(ModelLock::markPath(), home.lockPath() / "holding-model-lock");
    {
        ScopedEnv empty{"OVRANE_LOCK", ""};
        EXPECT_EQ(ModelLock::lockPath(), home.lockPath());
    }
    ScopedEnv set{"OVRANE_LOCK", "/elsewhere/x.lock"};
    EXPECT_EQ(ModelLock::lockPath(), fs::path("/elsewhere/x.lock"));
    EXPECT_EQ(ModelLock::markPath(), fs::path("/elsewhere/x.lock/holding-model-lock"));
}

TEST(ModelLock, TakingWritesTheMarkAndABusyLockIsNotTaken) {
    Home home;
    ASSERT_EQ(ModelLock::tryTake(), ModelLock::Attempt::taken);
    EXPECT_EQ(ovrane::testing::readFile(ModelLock::markPath()), std::to_string(::getpid()));
    EXPECT_EQ(ModelLock::tryTake(), ModelLock::Attempt::busy);
    // Only the mark is inside: the partial file was renamed into place.
    EXPECT_EQ(std::distance(fs::directory_iterator(home.lockPath()), fs::directory_iterator()), 1);
    ModelLock::releaseLeftover();
    EXPECT_FALSE(fs::exists(home.lockPath()));
}

TEST(ModelLock, NoParentFolderMeansNoLock) {
    TempDir dir;
    ScopedEnv lock{"OVRANE_LOCK", (dir.path() / "missing/x.lock").string()};
    EXPECT_EQ(ModelLock::tryTake(), ModelLock::Attempt::unguarded);
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST(ModelLock, AFolderThatCannotBeMadeIsTheFileSystemsError) {
    TempDir dir;
    fs::path file = dir.write("plain", "x");
    ScopedEnv lock{"OVRANE_LOCK", (file / "x.lock").string()};
    // The parent exists but is a file: mkdir fails with ENOTDIR.
    EXPECT_THROW(ModelLock::tryTake(), fs::filesystem_error);
}

// Leftover marks, as a crashed or running process of this application, the
// video application or garbage leave them.
TEST(ModelLock, ReleasingALeftoverLock) {
    struct Case {
        const char* name;
        std::optional<std::string> mark;  // none: no mark file
        bool removed;
    };
    const std::string self = std::to_string(::getpid());
    const Case cases[] = {
        {"own id", self, true},
        {"own id between blanks", " \t" + self + "\n", true},
        {"letters", "abc", true},
        {"empty", "", true},
        {"digits then letters", self + "x", true},
        {"out of 32 bits", "99999999999", true},
        {"zero is no process", "0", true},
        {"minus one is no process", "-1", true},
        {"plus sign twice", "++" + self, true},
        {"longer than any mark", std::string(70000, ' ') + "1", true},
        {"not UTF-8", std::string("\xff\xfe", 2), false},
        {"no mark (the video application's lock)", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Home home;
        fs::create_directory(home.lockPath());
        if (c.mark) writeMark(*c.mark);
        ModelLock::releaseLeftover();
        EXPECT_EQ(!fs::exists(home.lockPath()), c.removed);
    }
}

// A mark that is no plain file is not read: a pipe in its place neither holds
// up the release (which runs at start and at quit) nor loses the lock.
TEST(ModelLock, AMarkThatIsNoFileIsLeftAlone) {
    for (const char* kind : {"pipe", "folder"}) {
        SCOPED_TRACE(kind);
        Home home;
        fs::create_directory(home.lockPath());
        const fs::path mark = ModelLock::markPath();
        if (std::string_view(kind) == "pipe")
            ASSERT_EQ(::mkfifo(mark.c_str(), 0600), 0);
        else
            fs::create_directory(mark);
        auto release = std::async(std::launch::async, [] { ModelLock::releaseLeftover(); });
        if (release.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            // Lets a reader stuck in open() go on, so the test ends.
            ::close(::open(mark.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
            ADD_FAILURE() << "the release waits on the pipe";
        }
        release.wait();
        EXPECT_TRUE(fs::exists(home.lockPath()));
    }
}

TEST(ModelLock, AnotherRunningProcessKeepsItsLock) {
    Home home;
    HolderProcess holder("-1", "release");
    ASSERT_EQ(holder.line(), "held");
    EXPECT_EQ(ovrane::testing::readFile(ModelLock::markPath()), std::to_string(holder.pid()));
    EXPECT_EQ(ModelLock::tryTake(), ModelLock::Attempt::busy);
    // Its id with a plus sign, blanks and a line break still names it.
    writeMark(" +" + std::to_string(holder.pid()) + " \n");
    ModelLock::releaseLeftover();
    EXPECT_TRUE(fs::exists(home.lockPath()));
    // However many blanks stand around it.
    writeMark(std::string(100, ' ') + std::to_string(holder.pid()) + std::string(5000, '\n'));
    ModelLock::releaseLeftover();
    EXPECT_TRUE(fs::exists(home.lockPath()));
    writeMark(std::to_string(holder.pid()));
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_FALSE(fs::exists(home.lockPath())) << "the holder releases its own lock";
}

TEST(ModelLock, ADeadProcesssLockIsClearedAndALaterForeignLockIsNot) {
    Home home;
    HolderProcess crashed("0", "die");
    ASSERT_EQ(crashed.line(), "held");
    ASSERT_EQ(crashed.wait(), 0);
    ASSERT_TRUE(fs::exists(ModelLock::markPath()));
    ModelLock::releaseLeftover();
    EXPECT_FALSE(fs::exists(home.lockPath()));
    // The video application takes the lock next: no stale mark survives to
    // clear it.
    fs::create_directory(home.lockPath());
    ModelLock::releaseLeftover();
    EXPECT_TRUE(fs::exists(home.lockPath()));
}

TEST(ModelLock, AMarkThatCannotBeWrittenLeavesNoLock) {
    Home home;
    // The holder cannot write a single byte (file size limit 0).
    HolderProcess holder("0", "nowrite");
    EXPECT_EQ(holder.line(), "failed");
    EXPECT_FALSE(fs::exists(home.lockPath()));
}

// The runtime's English words never reach the text a user reads but stay in
// the log; a stop is no failure and passes unchanged, unlogged.
TEST(ModelError, TheDetailGoesToTheLogOnly) {
    const std::string detail = "tokenizer.json is missing from the model folder";
    ::testing::internal::CaptureStderr();
    auto error = ModelError::forUser(std::make_exception_ptr(std::runtime_error(detail)), ModelError::Step::load);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description().find("tokenizer"), std::string::npos);
    EXPECT_NE(log.find(detail), std::string::npos) << log;

    struct Stop {};
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(ModelError::forUser(std::make_exception_ptr(Stop{}), ModelError::Step::reply));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(ModelError, DescriptionsAndEquality) {
    EXPECT_EQ(ModelError::folderMissing("/m/a").description(), "모델 폴더를 찾지 못했어요: /m/a");
    EXPECT_EQ(ModelError::lockTimeout().description(),
              "영상 작업이 길어져서 지금은 답할 수 없어요. 잠시 뒤에 다시 시도해 주세요.");
    EXPECT_EQ(ModelError::lockUnavailable("/h/.model.lock").description(),
              "모델 잠금 폴더를 만들지 못했어요: /h/.model.lock. 이 경로에 폴더를 만들 수 있는지 확인해 주세요.");
    // What a user reads for each failure of the runtime. Only where trying
    // again can help does a text say so.
    using K = ModelError::Kind;
    const std::pair<K, const char*> texts[] = {
        {K::folderUnusable,
         "이 모델 폴더를 쓸 수 없어요. 지원하지 않는 모델이거나, 받다가 끊겨 파일이 빠졌거나 망가졌을 수 있어요. 모델을 "
         "다시 받거나 설정 > 모델에서 다른 폴더를 골라 주세요."},
        {K::tokenizerBroken,
         "모델 폴더의 tokenizer.json이 없거나 쓸 수 없는 형식이에요. 모델을 다시 받거나 설정 > 모델에서 다른 폴더를 골라 "
         "주세요."},
        {K::templateMissing,
         "이 모델 폴더에는 대화 템플릿이 없어서 질문을 보낼 수 없어요. 대화용(-it) 모델을 받거나 설정 > 모델에서 골라 "
         "주세요."},
        {K::templateBroken, "이 모델의 대화 템플릿을 쓸 수 없어요. 모델을 다시 받거나 설정 > 모델에서 다른 폴더를 골라 주세요."},
        {K::modelUnsupported,
         "이 폴더의 모델은 지원하지 않는 형식이에요. Gemma 4 모델을 받거나 설정 > 모델에서 다른 폴더를 골라 주세요."},
        {K::outOfMemory, "메모리가 모자라 모델을 쓰지 못했어요. 다른 프로그램을 닫고 다시 시도해 주세요."},
        {K::loadFailed,
         "모델을 불러오지 못했어요. 같은 일이 되풀이되면 모델을 다시 받거나 설정 > 모델에서 다른 폴더를 골라 주세요."},
        {K::conversationTooLong,
         "대화가 모델이 한 번에 읽을 수 있는 길이를 넘었어요. 새 대화를 시작하거나 질문을 짧게 줄여 주세요."},
        {K::replyFailed,
         "모델이 답을 만들지 못했어요. 같은 일이 되풀이되면 모델을 다시 받거나 설정 > 모델에서 다른 폴더를 골라 주세요."},
    };
    for (const auto& [kind, text] : texts) {
        EXPECT_EQ(ModelError::of(kind).description(), text);
        EXPECT_EQ(ModelError::of(kind).kind(), kind);
    }
    EXPECT_EQ(ModelError::folderMissing("/a"), ModelError::folderMissing("/a"));
    EXPECT_FALSE(ModelError::folderMissing("/a") == ModelError::folderMissing("/b"));
    EXPECT_FALSE(ModelError::folderMissing("") == ModelError::lockTimeout());
}

}  // namespace
}  // namespace ovrane::model
