// The Qt face of the content installer against a real installer and the
// loopback server: changes reach the main thread in the order the run made
// them, a cancel ends idle with what was downloaded kept for the next run, and
// the list form the views use finds packs only in the installer's catalog; two
// cards on one installer follow one run to its end.
#include "core/content_installer_model.h"
#include "download/download_card_presenter.h"
#include "ovrane/content/content_install_error.h"
#include "served_packs.h"

#include <QtCore/QThread>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace ovrane::app {
namespace {

using State = content::ContentInstaller::State;
using testing::ServedPacks;

struct Seen {
    QString kind;
    qint64 done;
    int revision;
    bool running;
    bool mainThread;
};

TEST(ContentInstallerModel, ChangesArriveOnTheMainThreadInOrder) {
    ServedPacks served;
    content::ContentInstaller installer(served.threeKinds(), ServedPacks::environment());
    ContentInstallerModel model(installer);
    EXPECT_EQ(model.kind(), QStringLiteral("idle"));
    EXPECT_TRUE(model.hasCatalog());

    std::vector<Seen> seen;
    auto record = [&] {
        seen.push_back({model.kind(), model.done(), model.revision(), model.running(),
                        QThread::currentThread() == model.thread()});
    };
    QObject::connect(&model, &ContentInstallerModel::stateChanged, record);
    QObject::connect(&model, &ContentInstallerModel::revisionChanged, record);
    QSignalSpy running(&model, &ContentInstallerModel::runningChanged);

    const QVariantList packs = model.packsNeeded(QStringLiteral("light"), {}, {});
    ASSERT_EQ(packs.size(), 3);
    EXPECT_EQ(packs[0].toMap()[QStringLiteral("id")], QStringLiteral("small"));
    EXPECT_EQ(packs[2].toMap()[QStringLiteral("kind")], QStringLiteral("knowledge"));
    EXPECT_EQ(model.remainingBytes(packs), 150000 + 20000 + 30000);
    model.start(packs);
    // The first state shows at once, before any queued call.
    EXPECT_EQ(model.kind(), QStringLiteral("running"));
    EXPECT_EQ(model.total(), 200000);
    EXPECT_EQ(model.title(), QStringLiteral("small 팩"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.kind() == QStringLiteral("finished") && !model.running(); }, 20000));
    EXPECT_EQ(model.revision(), 4);  // one per pack, one at the end
    EXPECT_EQ(running.count(), 2);   // on, then off

    ASSERT_FALSE(seen.empty());
    qint64 done = 0;
    int revision = 0;
    for (const Seen& s : seen) {
        EXPECT_TRUE(s.mainThread);
        EXPECT_GE(s.revision, revision);
        revision = s.revision;
        if (s.kind == QStringLiteral("running")) {
            EXPECT_GE(s.done, done);
            done = s.done;
        }
    }
    EXPECT_EQ(seen.back().kind, QStringLiteral("finished"));
    EXPECT_EQ(seen.back().revision, 4);
    EXPECT_TRUE(model.packsNeeded(QStringLiteral("light"), {}, {}).isEmpty());
}

TEST(ContentInstallerModel, CancelEndsIdleWithAResumableRemainder) {
    ServedPacks served;
    auto catalog = served.threeKinds(400000);
    // The model file arrives in pieces, held after the first until the gate opens.
    served.server.setMode(R"({"path": "/packs/big/data.bin", "mode": "trickle", "n": 50000, "ms": 1, "gate": true})");
    content::ContentInstaller installer(catalog, ServedPacks::environment());
    ContentInstallerModel model(installer);
    const auto packs = model.packs("standard", "", "");
    ASSERT_EQ(packs.size(), 3u);
    const std::int64_t declared = 400000 + 20000 + 30000;
    model.start(packs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.done() >= 50000; }, 20000));
    model.cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.kind() == QStringLiteral("idle") && !model.running(); }, 20000));
    served.server.openGate();
    EXPECT_EQ(model.revision(), 1);
    const std::int64_t left = content::ContentInstaller::remainingBytes(packs);
    EXPECT_LE(left, declared - 50000);
    EXPECT_GT(left, 0);

    // The next run counts only what is still missing and finishes.
    served.server.reset();
    model.start(packs);
    EXPECT_EQ(model.total(), left);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.kind() == QStringLiteral("finished"); }, 20000));
    EXPECT_TRUE(model.packs("standard", "", "").empty());
}

TEST(ContentInstallerModel, AFailedRunShowsItsTextAndTheNextRunResumes) {
    ServedPacks served;
    content::ContentInstaller installer(served.threeKinds(), ServedPacks::environment());
    ContentInstallerModel model(installer);
    DownloadCardPresenter card;
    card.setInstaller(&model);
    card.setTier(QStringLiteral("light"));
    // The knowledge pack, last in the list, is refused by the server.
    served.server.setMode(R"({"path": "/packs/kb/data.bin", "mode": "status", "n": 503})");
    card.download();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.kind() == QStringLiteral("failed"); }, 20000));
    EXPECT_EQ(model.message().toStdString(), content::ContentInstallError::http(503).description());
    EXPECT_EQ(model.revision(), 3);  // two packs installed, then the end of the run
    EXPECT_EQ(card.block(), QStringLiteral("offer"));
    EXPECT_EQ(card.failure(), model.message());
    EXPECT_EQ(card.description().toStdString(), DownloadCard::description(model.packs("light", "", "")));
    EXPECT_EQ(card.buttonLabel(), QStringLiteral("받기 · 30 KB"));
    EXPECT_TRUE(card.buttonEnabled());

    served.server.reset();
    card.download();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.kind() == QStringLiteral("finished"); }, 20000));
    EXPECT_EQ(card.block(), QStringLiteral("done"));
    EXPECT_FALSE(card.hasFailure());
}

TEST(ContentInstallerModel, ListsAreReadBackThroughTheCatalog) {
    ServedPacks served;
    content::ContentInstaller installer(served.threeKinds(), ServedPacks::environment());
    ContentInstallerModel model(installer);
    // An id the catalog lacks is left out; the others are the catalog's own packs.
    QVariantMap unknown{{QStringLiteral("id"), QStringLiteral("elsewhere")}, {QStringLiteral("bytes"), 1}};
    QVariantMap kb{{QStringLiteral("id"), QStringLiteral("kb")}, {QStringLiteral("bytes"), 1}};
    EXPECT_EQ(model.remainingBytes({unknown, kb}), 30000);
    model.start(QVariantList{unknown});
    EXPECT_EQ(model.kind(), QStringLiteral("idle"));

    // Without a catalog there is nothing to offer or start.
    content::ContentInstaller none(std::nullopt, ServedPacks::environment());
    ContentInstallerModel empty(none);
    EXPECT_FALSE(empty.hasCatalog());
    EXPECT_TRUE(empty.packsNeeded(QStringLiteral("standard"), {}, {}).isEmpty());
}

TEST(ContentInstallerModel, AGoneModelReceivesNothingFromALateRun) {
    ServedPacks served;
    content::ContentInstaller installer(served.threeKinds(), ServedPacks::environment());
    {
        ContentInstallerModel model(installer);
        model.start(model.packs("standard", "", ""));
    }
    installer.wait();
    // The run's last changes were posted after the model went; delivering them is harmless.
    QCoreApplication::processEvents();
    EXPECT_EQ(installer.state(), State::finished());
}

TEST(ContentInstallerModel, TwoCardsFollowOneRunToTheEnd) {
    ServedPacks served;
    content::ContentInstaller installer(served.threeKinds(), ServedPacks::environment());
    ContentInstallerModel model(installer);
    DownloadCardPresenter card, form;
    card.setInstaller(&model);
    form.setInstaller(&model);
    form.setStyle(QStringLiteral("form"));
    for (auto* p : {&card, &form}) p->setTier(QStringLiteral("light"));
    EXPECT_EQ(card.block(), QStringLiteral("offer"));
    EXPECT_EQ(form.buttonLabel(), QStringLiteral("받기 · 200 KB"));

    QSignalSpy formChanged(&form, &DownloadCardPresenter::changed);
    card.download();
    EXPECT_EQ(form.block(), QStringLiteral("progress"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.block() == QStringLiteral("done"); }, 20000));
    EXPECT_EQ(card.block(), QStringLiteral("done"));
    EXPECT_TRUE(card.showTitle());
    EXPECT_FALSE(form.showTitle());
    EXPECT_EQ(card.footer(), form.footer());

    // Nothing shown changes, so nothing is announced.
    const auto seen = formChanged.count();
    form.setTier(QStringLiteral("light"));
    form.setStyle(QStringLiteral("form"));
    form.stop();  // nothing runs
    QCoreApplication::processEvents();
    EXPECT_EQ(formChanged.count(), seen);
}

// The application quits while a digest runs: the run ends before main returns,
// so no run thread works on while the process tears down (it crashed there).
TEST(ContentInstallerModel, QuittingDuringADigestEndsTheRunFirst) {
    const auto result = ovrane::testing::run({OVRANE_QUIT_CHILD});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The digest under way completed and its pack was installed; the next was not begun.
    EXPECT_EQ(result.out, "kind=idle running=0 first=1 second=0\n") << result.err;
}

}  // namespace
}  // namespace ovrane::app
