// The licences window's content: the resource format, the shipped list, the
// knowledge record from NOTICE.txt (read off the main thread, capped, kept
// until the file changes) and the selection's detail.
#include "settings/licences.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

namespace ovrane::app {
namespace {

std::string record(const char* id, const char* group, const char* extra = "") {
    return std::string(R"({"id":")") + id + R"(","group":")" + group +
          R"(","name":"N","version":"1","license":"MIT","source":"https://x.org","usage":"u","text":"t")" + extra + "}";
}

TEST(LicenceResource, FormatIsAllOrNothing) {
    auto items = LicenseItem::parseFile(std::string(R"({"items":[)") + record("a", "app", R"(,"changes":null,"x":1)") +
                                        "," + record("b", "model", R"(,"changes":"")") + "]}");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_FALSE(items[0].changes);
    EXPECT_EQ(items[1].changes, "");
    for (std::string bad : {std::string("[") + record("a", "app") + "]",
                            std::string(R"({"items":[{"id":"a","group":"app","name":"N","version":"1","license":"MIT","source":"s","usage":"u"}]})"),
                            std::string(R"({"items":[)") + record("a", "app", R"(,"changes":3)") + "]}",
                            std::string(R"({"items":{}})"), std::string("{}"), std::string("nope")})
        EXPECT_TRUE(LicenseItem::parseFile(bad).empty()) << bad;
}

// The shipped file parses, and every component the build links or shows comes
// with its licence's full text (a phrase from the body of that licence, not
// only its name or an address).
TEST(LicenceResource, ShipsWhatTheBuildUses) {
    const auto& items = LicenseItem::bundled();
    ASSERT_FALSE(items.empty()) << "Licenses.json is missing or does not parse";
    std::map<std::string, const LicenseItem*> byId;
    for (const auto& item : items) byId.emplace(item.id, &item);
    struct Row {
        const char* id;
        const char* licence;
        std::vector<const char*> phrases;
    };
    for (const Row& row : std::vector<Row>{
             {"qt", "LGPL-3.0-only", {"GNU LESSER GENERAL PUBLIC LICENSE", "GNU GENERAL PUBLIC LICENSE", "Version 3"}},
             {"icu", "ICU License", {"Unicode, Inc.", "Permission is hereby granted"}},
             {"sqlite", "Public Domain", {"disclaims copyright"}},
             {"curl", "curl License", {"Daniel Stenberg", "Permission to use, copy, modify"}},
             {"openssl", "Apache-2.0", {"Apache License", "END OF TERMS AND CONDITIONS"}},
             {"nlohmann-json", "MIT", {"Niels Lohmann", "Permission is hereby granted"}},
             {"openblas", "BSD-3-Clause", {"Redistribution and use in source and binary forms"}},
             {"pretendard", "OFL-1.1", {"SIL OPEN FONT LICENSE Version 1.1", "Pretendard"}},
             {"noto-cjk", "OFL-1.1", {"SIL OPEN FONT LICENSE Version 1.1"}},
             {"d2coding", "OFL-1.1", {"NAVER Corporation", "Reserved Font Name D2Coding", "PERMISSION & CONDITIONS"}},
             {"dejavu", "Bitstream Vera License", {"Bitstream, Inc.", "DejaVu changes are in public domain",
                                                   "Permission is hereby granted"}},
             {"noto-color-emoji", "OFL-1.1", {"Google Inc.", "SIL OPEN FONT LICENSE Version 1.1"}},
             {"bge-m3", "MIT", {"Permission is hereby granted"}},
         }) {
        auto it = byId.find(row.id);
        ASSERT_NE(it, byId.end()) << row.id;
        EXPECT_EQ(it->second->license, row.licence) << row.id;
        for (const char* phrase : row.phrases)
            EXPECT_NE(it->second->text.find(phrase), std::string::npos) << row.id << ": " << phrase;
    }
    for (const auto& item : items) {
        EXPECT_TRUE(item.group == "app" || item.group == "model") << item.id;
        EXPECT_FALSE(item.text.empty()) << item.id;
        EXPECT_FALSE(item.usage.empty()) << item.id;
    }
}

class KnowledgeNotice : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    std::filesystem::path folder() const { return dir.path().toStdString(); }
    void write(const std::string& text) { std::ofstream(folder() / "NOTICE.txt", std::ios::binary) << text; }

    QTemporaryDir dir;
};

TEST_F(KnowledgeNotice, RecordFollowsTheFileAndIsCachedByModificationTime) {
    write("고지 원문");
    Licences l(LicenseItem::parseFile(std::string(R"({"items":[)") + record("first", "knowledge") + "," +
                                      record("a", "app") + "]}"),
               "2026.1");
    // The first record is selected whatever its group, though no row shows it.
    EXPECT_EQ(l.selection(), QStringLiteral("first"));
    EXPECT_EQ(l.detail()[QStringLiteral("id")], QStringLiteral("first"));
    EXPECT_EQ(l.appItems().size(), 1);

    QSignalSpy changed(&l, &Licences::knowledgeChanged);
    l.setKnowledgeFolder(QString::fromStdString(folder().string()));
    ASSERT_TRUE(l.knowledgeItem().isEmpty());  // not read on the main thread
    while (l.knowledgeItem().isEmpty() && changed.wait(5000)) {
    }
    auto item = l.knowledgeItem();
    EXPECT_EQ(item[QStringLiteral("text")], QStringLiteral("고지 원문"));
    EXPECT_EQ(item[QStringLiteral("subtitle")], QStringLiteral("2026.1 · 출처마다 다름"));
    EXPECT_EQ(item[QStringLiteral("source")], QStringLiteral("https://download.invalid"));
    l.setSelection(QStringLiteral("knowledge-notice"));
    EXPECT_EQ(l.detail()[QStringLiteral("name")], QStringLiteral("인프라 지식베이스 (공개판)"));
    EXPECT_EQ(l.noticeReads(), 1);

    // Unchanged file: no new read.
    l.refresh();
    l.refresh();
    EXPECT_EQ(l.noticeReads(), 1);

    // A changed file (another size) is read again.
    write("바뀐 고지 원문입니다");
    l.refresh();
    EXPECT_EQ(l.noticeReads(), 2);
    while (l.knowledgeItem()[QStringLiteral("text")] != QStringLiteral("바뀐 고지 원문입니다") && changed.wait(5000)) {
    }
    EXPECT_EQ(l.knowledgeItem()[QStringLiteral("text")], QStringLiteral("바뀐 고지 원문입니다"));

    // The file gone: no record; the selection keeps its id and the detail is empty.
    std::filesystem::remove(folder() / "NOTICE.txt");
    l.refresh();
    EXPECT_TRUE(l.knowledgeItem().isEmpty());
    EXPECT_EQ(l.selection(), QStringLiteral("knowledge-notice"));
    EXPECT_TRUE(l.detail().isEmpty());
    EXPECT_EQ(l.placeholder(), QStringLiteral("왼쪽에서 하나를 골라 주세요"));
}

TEST_F(KnowledgeNotice, UnreadableNoticesGiveNoRecord) {
    struct Case {
        const char* what;
        std::string text;
    };
    for (const auto& [what, text] : std::vector<Case>{
             {"broken UTF-8", std::string("ok\xff\xfe")},
             {"over the cap", std::string(static_cast<std::size_t>(Licences::maxNoticeBytes) + 1, 'a')},
         }) {
        write(text);
        Licences l({}, "-");
        QSignalSpy changed(&l, &Licences::knowledgeChanged);
        l.setKnowledgeFolder(QString::fromStdString(folder().string()));
        changed.wait(2000);
        EXPECT_TRUE(l.knowledgeItem().isEmpty()) << what;
        EXPECT_EQ(l.placeholder(), QStringLiteral("라이선스 목록을 찾지 못했어요")) << what;
        EXPECT_TRUE(l.selection().isEmpty()) << what;
    }
    // A notice gone or replaced by a folder between the look and the read.
    EXPECT_FALSE(Licences::readNotice(folder() / "missing.txt"));
    EXPECT_FALSE(Licences::readNotice(folder()));
    write("");  // an empty notice is a record with an empty text
    Licences l({}, "-");
    QSignalSpy changed(&l, &Licences::knowledgeChanged);
    l.setKnowledgeFolder(QString::fromStdString(folder().string()));
    while (l.knowledgeItem().isEmpty() && changed.wait(5000)) {
    }
    EXPECT_EQ(l.knowledgeItem()[QStringLiteral("subtitle")], QStringLiteral("- · 출처마다 다름"));
}

// The run-time knowledge record comes after the resource's records: a resource
// record with its id wins the detail; with no resource records nothing is
// selected at first, yet the knowledge row can be chosen.
TEST_F(KnowledgeNotice, RecordAfterTheResourceAndSelectableAlone) {
    write("고지");
    const auto folderText = QString::fromStdString(folder().string());
    auto wait = [](Licences& l) {
        QSignalSpy changed(&l, &Licences::knowledgeChanged);
        while (l.knowledgeItem().isEmpty() && changed.wait(5000)) {
        }
    };
    Licences shadowed(LicenseItem::parseFile(std::string(R"({"items":[)") + record("knowledge-notice", "app") + "]}"),
                      "r1");
    shadowed.setKnowledgeFolder(folderText);
    wait(shadowed);
    ASSERT_EQ(shadowed.allItems().size(), 2u);
    EXPECT_EQ(shadowed.allItems().back().name, "인프라 지식베이스 (공개판)");
    EXPECT_EQ(shadowed.detail()[QStringLiteral("name")], QStringLiteral("N")) << "the resource's record";

    Licences alone({}, "r1");
    alone.setKnowledgeFolder(folderText);
    wait(alone);
    EXPECT_FALSE(alone.knowledgeItem().isEmpty());
    EXPECT_TRUE(alone.selection().isEmpty());
    EXPECT_TRUE(alone.detail().isEmpty());
    EXPECT_EQ(alone.placeholder(), QStringLiteral("라이선스 목록을 찾지 못했어요"));
    alone.setSelection(QStringLiteral("knowledge-notice"));
    EXPECT_EQ(alone.detail()[QStringLiteral("text")], QStringLiteral("고지"));
    EXPECT_EQ(alone.detail()[QStringLiteral("changes")], QStringLiteral("문서를 검색용 조각으로 나누고 벡터(bge-m3)를 붙였어요."));
}

// A read that hangs (a stalled mount) holds neither a change of folder nor the
// window's closing; its late result is dropped. A read that ends is shown.
TEST_F(KnowledgeNotice, HangingReadsHoldNothing) {
    write("고지");
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool open = false, byWatchdog = false;
        int entered = 0, left = 0;
    };
    auto gate = std::make_shared<Gate>();
    auto hanging = [gate](const std::filesystem::path& path) {
        std::unique_lock lock(gate->m);
        ++gate->entered;
        gate->cv.notify_all();
        gate->cv.wait(lock, [&] { return gate->open; });
        lock.unlock();
        auto text = Licences::readNotice(path);
        lock.lock();
        ++gate->left;
        gate->cv.notify_all();
        return text;
    };
    auto openGate = [gate](bool watchdog) {
        std::lock_guard lock(gate->m);
        if (gate->open) return;
        gate->open = true;
        gate->byWatchdog = watchdog;
        gate->cv.notify_all();
    };
    // Were the main thread to wait for a reader, only this would let it go on.
    std::thread watchdog([openGate] {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        openGate(true);
    });
    auto entered = [gate](int n) {
        std::unique_lock lock(gate->m);
        return gate->cv.wait_for(lock, std::chrono::seconds(10), [&] { return gate->entered >= n; });
    };

    QTemporaryDir other;
    std::ofstream(std::filesystem::path(other.path().toStdString()) / "NOTICE.txt") << "다른 고지";
    auto closed = std::make_unique<Licences>(std::vector<LicenseItem>{}, "-", hanging);
    closed->setKnowledgeFolder(QString::fromStdString(folder().string()));
    ASSERT_TRUE(entered(1));
    closed->setKnowledgeFolder(other.path());
    ASSERT_TRUE(entered(2));
    closed.reset();

    Licences shown({}, "-", hanging);
    shown.setKnowledgeFolder(QString::fromStdString(folder().string()));
    ASSERT_TRUE(entered(3));
    openGate(false);
    QSignalSpy changed(&shown, &Licences::knowledgeChanged);
    while (shown.knowledgeItem().isEmpty() && changed.wait(5000)) {
    }
    EXPECT_EQ(shown.knowledgeItem()[QStringLiteral("text")], QStringLiteral("고지"));
    {
        std::unique_lock lock(gate->m);
        EXPECT_FALSE(gate->byWatchdog) << "the main thread waited for a read";
        gate->cv.wait_for(lock, std::chrono::seconds(10), [&] { return gate->left == gate->entered; });
    }
    // The gone object's results are delivered to nobody.
    QCoreApplication::processEvents();
    watchdog.join();
}

// The view reads the detail and the knowledge record many times per change:
// each read hands out the same built record, the text not converted again.
TEST_F(KnowledgeNotice, RecordsBuiltOncePerChange) {
    write(std::string(1 << 20, 'n'));
    Licences l({}, "-");
    QSignalSpy changed(&l, &Licences::knowledgeChanged);
    l.setKnowledgeFolder(QString::fromStdString(folder().string()));
    while (l.knowledgeItem().isEmpty() && changed.wait(5000)) {
    }
    l.setSelection(QStringLiteral("knowledge-notice"));
    auto textOf = [](const QVariantMap& map) { return map.value(QStringLiteral("text")).toString(); };
    const QString first = textOf(l.detail());
    EXPECT_EQ(first.size(), 1 << 20);
    EXPECT_EQ(textOf(l.detail()).constData(), first.constData());
    EXPECT_EQ(textOf(l.knowledgeItem()).constData(), first.constData());
}

TEST(LicenceDetail, FirstOfDuplicateIdsAndLinksOnlyForWebAddresses) {
    Licences l(LicenseItem::parseFile(std::string(R"({"items":[)") + record("a", "app") + "," +
                                      R"({"id":"a","group":"app","name":"Second","version":"2","license":"L","source":"file:///etc/passwd","usage":"u","text":"t"})" +
                                      "]}"),
               "-");
    EXPECT_EQ(l.detail()[QStringLiteral("name")], QStringLiteral("N"));
    EXPECT_EQ(l.detail()[QStringLiteral("link")], QStringLiteral("https://x.org"));
    EXPECT_EQ(l.appItems()[1].toMap()[QStringLiteral("link")], QString());
    EXPECT_EQ(l.appItems()[0].toMap()[QStringLiteral("accessibleName")], QStringLiteral("N, 버전 1, MIT 라이선스"));
}

}  // namespace
}  // namespace ovrane::app
