// The settings window's folder rows and notes, and the copy guard setting it
// switches (stored in the test's private settings file, announced only when it
// changes).
#include "answer/turn_presenter.h"
#include "served_packs.h"
#include "window/checker_tools.h"
#include "settings/settings_presenter.h"

#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>

#include <QtCore/QSettings>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace ovrane::app {
namespace {

using S = SettingsPresenter;
// Expected note when no model folder resolves but a download can be offered. It names both ways
// out, downloading below or picking a folder; the variant after it keeps only the second.
const std::string preview =
    "모델이 없어서 미리보기 답만 보여 드려요. 아래에서 받거나, config.json과 .safetensors 파일이 있는 폴더를 골라 주세요.";
// With no model to download below, nothing points there.
const std::string previewNoDownload =
    "모델이 없어서 미리보기 답만 보여 드려요. config.json과 .safetensors 파일이 있는 폴더를 골라 주세요.";

// Calls the presenter's static functions directly, so each row is checked from its inputs alone,
// with no presenter, signal or folder on disk involved.
TEST(SettingsFolders, ValueAndModelNote) {
    struct Case {
        std::optional<std::string> resolved;
        std::string setting, value, note;
    };
    // The model name is read from the path. A path without E4B in it gets the 26B note, while
    // "/d/Gemma-E4b-it/m" gets the E4B one, although the match sits in a parent folder and is
    // written with a small b.
    for (const auto& c : std::vector<Case>{
             {"/d/models/gemma", "", "/d/models/gemma", "Gemma 4 26B(4bit)를 이 컴퓨터 안에서 돌려요. 질문은 밖으로 나가지 않아요."},
             {"/d/Gemma-E4b-it/m", "", "/d/Gemma-E4b-it/m", "Gemma 4 E4B(4bit)를 이 컴퓨터 안에서 돌려요. 질문은 밖으로 나가지 않아요."},
             {std::nullopt, "/chosen/empty", "/chosen/empty", preview},
             {std::nullopt, "", "찾지 못했어요", preview},
         }) {
        // The resolved folder wins, then the raw setting, then the not-found text. "/chosen/empty"
        // therefore stays visible as the user's choice even though it resolves to nothing.
        EXPECT_EQ(S::folderValue(c.resolved, c.setting), c.value);
        EXPECT_EQ(S::modelNoteFor(c.resolved, true), c.note);
        // The flag says whether a download is on offer. It only changes the note of the rows
        // without a resolved folder; a found model reads the same either way.
        EXPECT_EQ(S::modelNoteFor(c.resolved, false), c.resolved ? c.note : previewNoDownload);
    }
}

TEST(SettingsFolders, KnowledgeNotes) {
    using V = std::vector<std::string>;
    // Build date, number of chunks, and whether vectors exist: the three values the notes of an
    // open base are made from.
    S::OpenBase withVectors{"2026-01-02", 12345, true}, noVectors{"2026-01-02", 7, false};
    struct Case {
        std::optional<std::string> resolved;
        std::optional<S::OpenBase> base;
        bool embedder;
        // The expected notes in display order. A missing embedder adds a second note, while
        // missing vectors extend the first one. With no folder resolved, the missing embedder goes
        // unmentioned.
        V notes;
    };
    // The chunk count is formatted with the default locale: 12345 becomes "12,345" in Korean,
    // whereas the C locale leaves out the group separator.
    QLocale::setDefault(QLocale(QLocale::Korean, QLocale::SouthKorea));
    for (const auto& c : std::vector<Case>{
             {std::nullopt, std::nullopt, false, {"지식베이스를 찾지 못해서 출처 없이 답해요. infra.sqlite가 있는 폴더를 골라 주세요."}},
             {"/k", std::nullopt, true, {"첫 질문 때 이 폴더에서 출처를 찾아요."}},
             {"/k", std::nullopt, false, {"첫 질문 때 이 폴더에서 출처를 찾아요.", "bge-m3 모델 폴더를 찾지 못해서 낱말로만 찾아요."}},
             {"/k", withVectors, true, {"2026-01-02에 만든 자료 12,345건에서 출처를 찾아요."}},
             {"/k", noVectors, true, {"2026-01-02에 만든 자료 7건에서 출처를 찾아요. 벡터 파일이 없어서 낱말로만 찾아요."}},
         })
        EXPECT_EQ(S::knowledgeNotesFor(c.resolved, c.base, c.embedder), c.notes);
    // The default locale is global to the process, so the Korean one must not stay set for the
    // tests that follow.
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(S::versionLineFor(""), "버전 -");
    EXPECT_EQ(S::versionLineFor("1.2.0"), "버전 1.2.0");
}

// The window's switch is the copy guard's own setting: on by default, stored
// as its opposite ("copyGuardOff"), announced only on change, and seen by
// every reader of the process (the code block's "다시 묻지 않기" writes it too).
TEST(SettingsCopyGuard, StoredAndAnnouncedOnlyOnChange) {
    CopyGuard guard, codeBlock;
    QSettings file(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("OVRANE"), QStringLiteral("OVRANE"));
    // Puts the stored value in a known state before the spy is attached, so a value left by an
    // earlier test cannot add a signal to the counts below.
    guard.setOff(false);
    EXPECT_FALSE(guard.off());
    QSignalSpy spy(&guard, &CopyGuard::offChanged);
    guard.setOff(false);
    EXPECT_EQ(spy.count(), 0);
    codeBlock.setOff(true);
    EXPECT_TRUE(guard.off()) << "one setting for the process";
    file.sync();
    EXPECT_TRUE(file.value(CopyGuard::key).toBool());
    guard.setOff(true);
    // Still zero after two writes: the other instance's change was not announced by this one, and
    // this one's own write matched the value already stored.
    EXPECT_EQ(spy.count(), 0) << "already off";
    guard.setOff(false);
    EXPECT_EQ(spy.count(), 1);
    file.sync();
    // A missing key would read as false too, so this holds whether the setting is written as false
    // or removed.
    EXPECT_FALSE(file.value(CopyGuard::key).toBool());
}

// One row per checker in the fixed order, labelled with its display title.
TEST(SettingsTools, RowsInTheCheckersOrder) {
    QStringList names;
    for (const QVariant& row : S::toolRows()) names << row.toMap().value("name").toString();
    EXPECT_EQ(names, (QStringList{"terraform", "kubeconform", "helm", "aws", "actionlint", "hadolint", "docker", "gh"}));
    EXPECT_EQ(S::toolRows().front().toMap().value("title").toString(), QStringLiteral("terraform validate · Terraform"));
}

// The empty conversation's tool list shows the same tools, from the same list.
TEST(SettingsTools, TheWindowListsTheSameTools) {
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData("import Ovrane\nToolAvailabilityView {}", QUrl());
    std::unique_ptr<QObject> view(component.create());
    ASSERT_TRUE(view) << component.errorString().toStdString();
    QStringList shown;
    // Visits a parent before its children and the children in item order, so the names come out in
    // the order the view holds them. It follows childItems() because repeater delegates are not
    // found through the QObject children.
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        // The prefix "toolStatus:" is 11 characters long, so "toolStatus:helm" leaves "helm".
        // Changing the prefix means changing this number.
        if (item->objectName().startsWith(QStringLiteral("toolStatus:"))) shown << item->objectName().mid(11);
        for (QQuickItem* child : item->childItems()) walk(child);
    };
    walk(qobject_cast<QQuickItem*>(view.get()));
    QStringList rows;
    for (const QVariant& row : S::toolRows()) rows << row.toMap().value("name").toString();
    EXPECT_EQ(shown, rows);
    EXPECT_EQ(CheckerTools::names(), rows);
}

TEST(SettingsFolders, InputsAnnounceTheRows) {
    S presenter;
    QSignalSpy spy(&presenter, &S::foldersChanged);
    // Set by property name, the way a QML binding reaches it. With nothing resolved yet, the value
    // shown below falls back to this setting.
    presenter.setProperty("modelSetting", QStringLiteral("/chosen"));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(presenter.modelValue(), QStringLiteral("/chosen"));
    presenter.setProperty("modelResolved", QStringLiteral("/chosen"));
    // "Gemma 4 26B(4bit)" is exactly 17 characters, so the check stops before the rest of the
    // sentence.
    EXPECT_EQ(presenter.modelNote().left(17), QStringLiteral("Gemma 4 26B(4bit)"));

    presenter.setProperty("knowledgeResolved", QStringLiteral("/k"));
    presenter.setProperty("embedderFound", true);
    EXPECT_EQ(presenter.knowledgeNotes(), QStringList{QStringLiteral("첫 질문 때 이 폴더에서 출처를 찾아요.")});
    // The map OvraneApp::openKnowledgeBase gives.
    presenter.setProperty("openBase", QVariantMap{{"built", "2026-03-04"}, {"chunkCount", 3}, {"hasVectors", false}});
    // Once a base is open, its date and count replace the first-question note. The embedder is
    // still found here, so the word-search remark comes from hasVectors alone.
    EXPECT_EQ(presenter.knowledgeNotes(),
              QStringList{QStringLiteral("2026-03-04에 만든 자료 3건에서 출처를 찾아요. 벡터 파일이 없어서 낱말로만 찾아요.")});
}

// "모두 있어요" only when nothing is missing for this computer, no download
// runs, and the model and knowledge folders really resolve: a catalog that
// lists nothing (or none at all) leaves no pack missing, yet nothing is there.
TEST(SettingsDownloads, AllContentNoteOnlyWhenEverythingIsThere) {
    testing::ServedPacks served;
    auto everything = testing::ServedPacks::environment();
    // These three overrides make every folder check succeed without real files, whereas the plain
    // environment is used for the rows that should not resolve.
    everything.modelFolderResolves = [](const std::string&) { return true; };
    everything.embedderResolves = [] { return true; };
    everything.knowledgeFolderResolves = [](const std::string&) { return true; };
    const auto kb = served.pack("kb", "knowledge", 30000);

    struct Row {
        const char* name;
        int catalog;  // 0 none, 1 listing nothing, 2 the packs
        // `resolves` picks what the installer sees, `presenterResolved` fills the presenter's own
        // folder properties, and `want` is the expected note. Keeping the two inputs apart shows
        // that neither is enough alone when packs are listed.
        bool resolves, presenterResolved, want;
    };
    for (const Row& row : std::vector<Row>{
             {"all installed and resolved", 2, true, true, true},
             {"packs missing", 2, false, true, false},
             {"nothing missing but no folder resolves", 2, true, false, false},
             {"no catalog and no folders", 0, true, false, false},
             {"a catalog listing nothing and no folders", 1, false, false, false},
             {"no catalog, folders chosen by hand", 0, true, true, true},
         }) {
        content::ContentInstaller installer(
            row.catalog == 0   ? std::nullopt
            : row.catalog == 1 ? std::optional(served.catalog(nlohmann::json::array()))
                               : std::optional(served.catalog({served.pack("small", "model", 100, "light"),
                                                               served.pack("big", "model", 100, "standard"), kb})),
            row.resolves ? everything : testing::ServedPacks::environment());
        // Declaration order matters: the presenter is destroyed first, then the model, then the
        // installer, so none outlives the object it was given.
        ContentInstallerModel model(installer);
        S presenter;
        presenter.setInstaller(&model);
        if (row.presenterResolved) {
            presenter.setProperty("modelResolved", QStringLiteral("/m"));
            presenter.setProperty("knowledgeResolved", QStringLiteral("/k"));
        }
        EXPECT_EQ(presenter.allContentPresent(), row.want) << row.name;
    }

    // While a download runs the note stays hidden, and shows again once it ends.
    content::ContentInstaller installer(served.catalog(nlohmann::json::array({kb})), everything);
    ContentInstallerModel model(installer);
    S presenter;
    presenter.setProperty("modelResolved", QStringLiteral("/m"));
    presenter.setProperty("knowledgeResolved", QStringLiteral("/k"));
    EXPECT_FALSE(presenter.allContentPresent()) << "no installer followed";
    presenter.setInstaller(&model);
    EXPECT_TRUE(presenter.allContentPresent());
    // Attached after setInstaller, so only changes caused by the download are counted.
    QSignalSpy changed(&presenter, &S::contentChanged);
    model.start(QVariantList{QVariantMap{{QStringLiteral("id"), QStringLiteral("kb")}}});
    // The state is already "running" when start returns, so this and the next check need no event
    // loop.
    EXPECT_EQ(model.kind(), QStringLiteral("running"));
    EXPECT_FALSE(presenter.allContentPresent());
    EXPECT_GE(changed.count(), 1);
    // Runs the event loop until the download leaves "running", for at most 20 seconds. A failed
    // download also ends the wait, which is why the next check prints the final state and message.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.kind() != QStringLiteral("running"); }, 20000));
    EXPECT_TRUE(presenter.allContentPresent()) << model.kind().toStdString() << " " << model.message().toStdString();
}

}  // namespace
}  // namespace ovrane::app
