// The shared knowledge-base instance under opens from several threads, and
// opens that must not block the others.
#include "ovrane/knowledge/knowledge_base.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "../kb_fixture.h"

using ovrane::knowledge::KnowledgeBase;
using ovrane::knowledge::SQLiteDB;
using ovrane::knowledge::testing::buildMini;
using ovrane::testing::TempDir;

TEST(KnowledgeBaseShared, OneInstanceAcrossLinksAndThreads) {
    TempDir dir;
    auto a = buildMini(dir, "a");
    auto b = buildMini(dir, "b");
    std::filesystem::create_directory_symlink(a, dir.path() / "link-a");

    EXPECT_FALSE(KnowledgeBase::ifOpen(a.string()));
    auto first = KnowledgeBase::shared(a.string());
    EXPECT_EQ(KnowledgeBase::shared((dir.path() / "link-a").string()), first);
    EXPECT_EQ(KnowledgeBase::ifOpen((dir.path() / "link-a").string()), first);
    EXPECT_EQ(KnowledgeBase::ifOpen(a.string() + "/"), first);
    EXPECT_EQ(KnowledgeBase::ifOpen((dir.path() / "b" / ".." / "a").string()), first);

    auto second = KnowledgeBase::shared(b.string());
    EXPECT_NE(second, first);
    EXPECT_FALSE(KnowledgeBase::ifOpen(a.string()));
    EXPECT_EQ(first->chunkCount(), 12u);  // holders keep using the dropped one
    auto third = KnowledgeBase::shared(a.string());
    EXPECT_NE(third, first);

    // A failed open leaves the shared instance as it was.
    EXPECT_THROW(KnowledgeBase::shared((dir.path() / "missing").string()), SQLiteDB::Failure);
    EXPECT_EQ(KnowledgeBase::ifOpen(a.string()), third);

    auto c = buildMini(dir, "c");
    std::vector<std::shared_ptr<KnowledgeBase>> got(8);
    {
        std::vector<std::jthread> threads;
        for (size_t i = 0; i < got.size(); ++i)
            threads.emplace_back([&, i] {
                got[i] = KnowledgeBase::shared(i % 2 ? c.string() : (dir.path() / "x" / ".." / "c").string());
            });
    }
    for (const auto& kb : got) EXPECT_EQ(kb, got[0]);
    EXPECT_EQ(got[0]->folder(), std::filesystem::canonical(c));
}

// A FIFO in place of either file must neither hang the open nor, through the
// shared instance, every later open. Should an open block anyway, the test
// releases it by opening the FIFOs for writing, and fails.
TEST(KnowledgeBaseOpen, FifoInPlaceOfAFileNeverBlocks) {
    struct Case {
        const char* name;
        const char* fifo;  // file of the folder replaced by a FIFO
        bool opens;
    };
    const Case cases[] = {
        {"database", "infra.sqlite", false},
        {"vectors", "infra_vectors.f16.npy", true},
    };
    TempDir dir;
    auto good = buildMini(dir, "good");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto folder = buildMini(dir, c.name);
        auto fifo = folder / c.fifo;
        std::filesystem::remove(fifo);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

        auto opening = std::async(std::launch::async, [&] {
            std::shared_ptr<KnowledgeBase> kb;
            std::string failure;
            try {
                kb = KnowledgeBase::shared(folder.string());
            } catch (const SQLiteDB::Failure& e) {
                failure = e.message();
            }
            return std::pair{kb, failure};
        });
        if (opening.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the open blocked on the FIFO";
            int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
        auto [kb, failure] = opening.get();
        if (c.opens) {
            ASSERT_TRUE(kb) << failure;
            EXPECT_FALSE(kb->hasVectors());
            EXPECT_EQ(kb->chunkCount(), 12u);
        } else {
            EXPECT_FALSE(kb);
            EXPECT_EQ(failure, "unable to open database file");
        }
        // Later opens go on as usual.
        auto other = std::async(std::launch::async, [&] { return KnowledgeBase::shared(good.string()); });
        ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(other.get()->chunkCount(), 12u);
    }
}
