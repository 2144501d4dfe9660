// The main window's presenters over a real conversation store and a scripted
// engine: the texts, visibility and states each view shows, without drawing.
#include "core/chat_store.h"
#include "scripted_engine.h"
#include "test_support.h"
#include "window/composer_presenter.h"
#include "window/conversation_presenter.h"
#include "window/tool_status.h"
#include "window/window_rules.h"
#include "window/workspace_presenter.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <tuple>

namespace ovrane::app {
namespace {

using testing::Gate;
using testing::ScriptedEngine;
using testing::Fail;
namespace fs = std::filesystem;
namespace w = window;

// Runs the Qt event loop while it waits, so queued signals and store updates can arrive between
// checks of the condition. It gives up after five seconds and returns false, which is why callers
// wrap it in ASSERT_TRUE: the checks after it would otherwise read a state that was never reached.
bool settle(const std::function<bool()>& done) { return QTest::qWaitFor(done, 5000); }

TEST(WindowRules, ComposerTextsAndKeys) {
    struct Case {
        std::vector<WorkspaceName> names;
        std::string placeholder;
    };
    // One case for each form of the text: no names, one name, several. With several, only the
    // first is spelled out and the rest are counted, so three names give "외 2개", 3 - 1.
    const Case cases[] = {
        {{}, "무엇을 만들거나 고칠까요?"},
        {{{"infra", true}}, "infra에 대해 물어보세요"},
        {{{"infra", true}, {"main.tf", false}, {"infra-2", true}}, "infra 외 2개에 대해 물어보세요"},
    };
    for (const auto& c : cases) EXPECT_EQ(w::placeholder(c.names), c.placeholder);

    // Send needs more than white space and line ends (Unicode ones too).
    for (std::string_view blank : {"", "   ", " \n\t\r\n", "\u3000\u00a0"}) EXPECT_FALSE(w::canSend(blank)) << blank;
    // White space around real text does not block sending; only a draft made of nothing else does.
    for (std::string_view text : {"a", "  질문 \n"}) EXPECT_TRUE(w::canSend(text)) << text;

    // The flag stands for Shift, as returnPressed() shows in ComposerSendsStopsAndBreaksLines:
    // without it Return submits, with it the line breaks.
    EXPECT_EQ(w::returnKey(false), w::ReturnKey::submit);
    EXPECT_EQ(w::returnKey(true), w::ReturnKey::lineBreak);

    // {stored, used, stored after}: rounded up, written only when it moved by
    // more than half a point, never below one line, not capped.
    const double heights[][3] = {{24, 10, 24},  {24, 23.2, 24}, {24, 24.4, 25}, {24, 25.1, 26},
                                 {48, 20, 24},  {24, 480.2, 481}, {24, NAN, 24}};
    // The comparison uses the rounded value, not the raw one. From a stored 24, a measured 24.4
    // has moved by only 0.4 but rounds up to 25, a whole point away, so 25 is written; 23.2 rounds
    // up to 24 and changes nothing. A measured 20 after 48 falls back to the one-line minimum, 24.
    // NaN must not reach the stored height.
    for (const auto& h : heights) EXPECT_EQ(w::measuredHeight(h[0], h[1]), h[2]) << h[0] << " " << h[1];
    // The frame is where the cap lies: it keeps the height between 24 and 200. The 481 that
    // measuredHeight() let through above is therefore shown as 200, while the stored height still
    // tells how tall the text really is.
    EXPECT_EQ(w::frameHeight(10), 24);
    EXPECT_EQ(w::frameHeight(120), 120);
    EXPECT_EQ(w::frameHeight(481), 200);
}

TEST(WindowRules, StatusAndWorkspaceTexts) {
    const std::pair<AnswerStage, std::string_view> orbs[] = {{AnswerStage::load, "wait"},
                                                             {AnswerStage::search, "search"},
                                                             {AnswerStage::write, "answer"},
                                                             {AnswerStage::verify, "verify"}};
    // The orb has its own vocabulary, so the stage's name cannot be passed through: load becomes
    // "wait" and write becomes "answer".
    for (auto [stage, orb] : orbs) EXPECT_EQ(w::orbState(stage), orb);

    EXPECT_EQ(w::nameAccessibleLabel({"infra", true}), "폴더 infra");
    EXPECT_EQ(w::nameAccessibleLabel({"main.tf", false}), "파일 main.tf");
    EXPECT_EQ(w::removeLabel("main.tf"), "main.tf 빼기");
    EXPECT_EQ(w::questionLineLabel({{"infra", true}, {"main.tf", false}}), "읽은 범위: infra, main.tf");
    EXPECT_EQ(w::itemSymbol(true), "folder");
    EXPECT_EQ(w::itemSymbol(false), "doc.text");
}

TEST(WindowRules, ColumnsFitTheWindow) {
    // {inspector shown, screen width, minimum}: all three columns at their
    // minimums, the inspector's part capped to the screen, never below 720.
    const std::tuple<bool, double, double> minimums[] = {
        {false, 0, 720},   {true, 0, 220 + 1 + 400 + 1 + 280}, {true, 1280, 902}, {true, 902, 902},
        {true, 800, 800},  {true, 640, 720},                   {false, 640, 720},  {true, NAN, 902},
        {true, -1, 902},
    };
    // With the inspector the three columns and two separators add up to 220 + 1 + 400 + 1 + 280 =
    // 902. A screen of 800 caps that to 800, and one of 640 is lifted back to 720. A screen width
    // of 0, -1 or NaN counts as unknown and caps nothing. Without the inspector the answer is 720
    // whatever the screen.
    for (auto [shown, screen, want] : minimums)
        EXPECT_EQ(w::minimumWindowWidth(shown, screen), want) << shown << " on " << screen;

    struct Row {
        double width;
        bool inspector;
        double sidebarWas, inspectorWas;
        w::SideColumns want;
    };
    // Widths follow from what is left beside the conversation's 400 and one point for each
    // separator. At 1100 with both columns dragged wide, the sidebar keeps 320 and the inspector
    // gets 1100 - 400 - 2 - 320 = 378. At 800 the sidebar is gone and the inspector gets 800 - 401
    // = 399. At 680 only 279 would be left for it, one below its minimum, so it is hidden and the
    // sidebar's 272 fits instead. A NaN width hides nothing, and a NaN column width becomes that
    // column's minimum.
    const Row rows[] = {
        {1100, false, 272, 320, {true, 272, false, 320}},  // room enough: as they were
        {1100, true, 272, 320, {true, 272, true, 320}},
        {1100, true, 320, 400, {true, 320, true, 378}},    // dragged wide: the inspector gives way first
        {902, true, 272, 320, {true, 220, true, 280}},     // the minimum window: all at their minimum
        {901, true, 272, 320, {false, 272, true, 320}},    // narrower: the sidebar steps aside, keeping its width
        {800, true, 272, 400, {false, 272, true, 399}},
        {681, true, 272, 320, {false, 272, true, 280}},
        {680, true, 272, 320, {true, 272, false, 320}},    // not even the inspector fits: it gives way
        {720, false, 320, 320, {true, 319, false, 320}},   // narrow: the sidebar gives way
        {620, false, 272, 320, {false, 272, false, 320}},  // below the sidebar's minimum: it steps aside
        {1600, true, 10, 900, {true, 220, true, 400}},     // out of limits: brought within them
        {NAN, true, 272, NAN, {true, 272, true, 280}},
    };
    for (const auto& r : rows) {
        // The widths are compared for hidden columns too. A column that steps aside has to carry
        // its earlier width along, as the sidebar's 272 does at 901, or it would come back at
        // another size when the window grows.
        const auto c = w::fitColumns(r.width, r.inspector, r.sidebarWas, r.inspectorWas);
        const std::string row = std::to_string(r.width) + (r.inspector ? " with" : " without");
        EXPECT_EQ(c.sidebarShown, r.want.sidebarShown) << row;
        EXPECT_EQ(c.sidebar, r.want.sidebar) << row;
        EXPECT_EQ(c.inspectorShown, r.want.inspectorShown) << row;
        EXPECT_EQ(c.inspector, r.want.inspector) << row;
    }

    // Every width: the shown columns fit beside the conversation's minimum,
    // each within its limits; the inspector shows whenever it fits beside the
    // conversation, the sidebar whenever the window keeps its minimum.
    for (bool inspector : {false, true}) {
        // Steps through each whole width for both inspector states and three pairs of earlier
        // widths, so a boundary that is off by one shows up even where the table has no row. The
        // checks inside are ASSERTs: the first bad width ends the test instead of repeating the
        // same failure for hundreds of widths.
        for (double width = 0; width <= 1800; width += 1) {
            for (auto [sidebarWas, inspectorWas] : {std::pair{272.0, 320.0}, {320.0, 400.0}, {220.0, 280.0}}) {
                const auto c = w::fitColumns(width, inspector, sidebarWas, inspectorWas);
                // Each shown column brings its own one-point separator, so a hidden one adds
                // nothing at all to the sum.
                const double used = (c.sidebarShown ? c.sidebar + 1 : 0) + (c.inspectorShown ? c.inspector + 1 : 0) +
                                    w::conversationMin;
                // The second half allows for windows narrower than the conversation's own minimum.
                // There the sum exceeds the width even with both columns hidden, and hiding them
                // is all the function can do.
                ASSERT_TRUE(used <= width || (!c.sidebarShown && !c.inspectorShown)) << width << " " << inspector;
                ASSERT_TRUE(c.sidebar >= w::sidebarMin && c.sidebar <= w::sidebarMax) << width;
                ASSERT_TRUE(c.inspector >= w::inspectorMin && c.inspector <= w::inspectorMax) << width;
                ASSERT_FALSE(c.inspectorShown && !inspector) << width;
                // An exact condition in both directions: the limit is 681, the same edge as the
                // rows for 681 and 680 above. The earlier widths play no part in it, since the
                // inspector can shrink to 280 before it has to go.
                ASSERT_EQ(c.inspectorShown, inspector && width >= 400 + 1 + 280) << width;
                // This holds in one direction only. From the minimum width up the sidebar must
                // show, but it may also show below it: at 680 with the inspector asked for, the
                // inspector is hidden and the sidebar takes the room.
                ASSERT_TRUE(c.sidebarShown || width < w::minimumWindowWidth(inspector)) << width;
            }
        }
    }
}

TEST(WindowRules, ToolTexts) {
    // Fractions are cut, not rounded: 0.429 gives 42 and 0.999 gives 99, so 100 appears only when
    // the download is complete. Values outside 0 to 1 are brought to the nearer end, and NaN
    // counts as 0.
    const std::pair<double, int> percents[] = {{0, 0}, {0.5, 50}, {0.429, 42}, {0.999, 99}, {1, 100},
                                               {-0.2, 0}, {7, 100}, {NAN, 0}};
    for (auto [f, p] : percents) EXPECT_EQ(w::percent(f), p) << f;

    // Sizes are in decimal megabytes, with one decimal below 100,000,000 bytes and none from there
    // on. The choice is made on the bytes, before rounding: 99,950,000 is still below the limit,
    // so it reads "100.0 MB", while 100,000,000 reads "100 MB". There is no larger unit, hence
    // "1500 MB".
    const std::pair<std::int64_t, std::string> sizes[] = {{123'456'789, "123 MB"},  {12'345'678, "12.3 MB"},
                                                          {100'000'000, "100 MB"},  {99'950'000, "100.0 MB"},
                                                          {0, "0.0 MB"},            {1'500'000'000, "1500 MB"}};
    for (const auto& [bytes, label] : sizes) EXPECT_EQ(ToolInstaller::sizeLabel(bytes), label) << bytes;

    checks::ToolCatalog::Tool tool{"kubeconform", "0.6.7", 12'345'678, {}, std::nullopt};
    EXPECT_EQ(w::installLabel(tool.bytes), "설치하기 · 12.3 MB");
    EXPECT_EQ(w::installTooltip(tool),
              "회사 업데이트 서버에서 kubeconform 0.6.7을 받아 OVRANE 전용 폴더에 설치해요. 관리자 암호는 필요 없어요.");
}

TEST(WindowRules, LicencesInCatalogOrderEachOnce) {
    using License = checks::ToolCatalog::License;
    const License go{"Go", "BSD-3-Clause", "https://go.dev/src"};
    // Same name and same licence as the entry above, but another address. The list below keeps
    // both, so two entries count as one only when the address matches as well.
    const License goMirror{"Go", "BSD-3-Clause", "https://github.com/golang/go"};
    const License kc{"kubeconform", "Apache-2.0", "https://github.com/yannh/kubeconform"};
    checks::ToolCatalog catalog;
    catalog.tools = {{"kubeconform", "1", 1, {}, std::vector{kc, go}},
                     {"helm", "1", 1, {}, std::nullopt},
                     {"actionlint", "1", 1, {}, std::vector{go, goMirror}}};
    // The first tool gives kc and go; the third names go again, which is dropped, and adds
    // goMirror. The order is that of first appearance, and helm, which has no licence list, is
    // passed over.
    EXPECT_EQ(w::toolLicences(catalog), (std::vector{kc, go, goMirror}));
    EXPECT_TRUE(w::toolLicences(std::nullopt).empty());
    // From here one tool has no list and another has an empty one. Both mean there is nothing to
    // show, just like a catalog that is absent altogether.
    catalog.tools[0].licenses.reset();
    catalog.tools[2].licenses = std::vector<License>{};
    EXPECT_TRUE(w::toolLicences(catalog).empty());
}

// Gives each test a new store over a scripted engine. The engine is declared before the store
// because the store is built from it, and the test keeps its own pointer so that it can push
// scripts and look at the calls afterwards.
class WindowStore : public ::testing::Test {
protected:
    ovrane::testing::TempDir dir;
    std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
    ChatStore store{engine};

    // Goes the way the composer does: the text becomes the draft, and send() takes it from there.
    // It does not wait for the answer, so the script has to be pushed before this is called, and
    // idle() or settle() has to follow before the result is read.
    void ask(const std::string& q) {
        store.setDraft(q);
        store.send();
    }
    bool idle() {
        return settle([&] { return !store.answering(); });
    }
};

TEST_F(WindowStore, ConversationPaneFollowsTheStore) {
    ConversationPresenter p;
    p.setStore(&store);
    QSignalSpy follow(&p, &ConversationPresenter::followAnswer);
    EXPECT_TRUE(p.emptyStateShown());
    EXPECT_FALSE(p.previewBannerShown());
    EXPECT_EQ(p.conversationTitle(), QStringLiteral("새 대화"));
    EXPECT_FALSE(p.statusShown());

    // The gate splits the answer in two. Until it is opened the script stands still after the
    // first token, so the checks below can read a running answer without racing against its end.
    auto gate = std::make_shared<Gate>();
    engine->push({AnswerEvent::stage(AnswerStage::write, "답을 쓰는 중이에요"), AnswerEvent::token("첫"), gate,
                  AnswerEvent::stage(AnswerStage::verify, "검사 중"), AnswerEvent::token(" 답")});
    ask("첫 질문");
    ASSERT_TRUE(settle([&] { return !store.turns().empty() && store.turns().back().text == "첫"; }));
    EXPECT_FALSE(p.emptyStateShown());
    EXPECT_EQ(p.conversationTitle(), QStringLiteral("첫 질문"));
    EXPECT_TRUE(p.statusShown());
    EXPECT_EQ(p.stageKind(), QStringLiteral("write"));
    EXPECT_EQ(p.statusLabel(), QStringLiteral("답 쓰는 중"));
    EXPECT_EQ(p.statusText(), QStringLiteral("답을 쓰는 중이에요"));
    EXPECT_EQ(p.statusOrb(), QStringLiteral("answer"));
    EXPECT_EQ(p.statusAccessibleName(), QStringLiteral("답 쓰는 중 답을 쓰는 중이에요"));
    // The new question (text "") then the first token: one follow each time the text changed.
    EXPECT_EQ(follow.count(), 2);
    // The presenter hands out one model that is kept for the rest of the test: the same pointer is
    // read after later questions and after newConversation(), which empties it rather than
    // replacing it.
    TurnListModel* turns = p.turns();
    EXPECT_TRUE(turns->data(turns->index(0), TurnListModel::LiveRole).toBool());
    gate->open();
    ASSERT_TRUE(idle());
    EXPECT_FALSE(p.statusShown());
    EXPECT_EQ(follow.count(), 3);  // the stage change alone did not scroll
    EXPECT_FALSE(turns->data(turns->index(0), TurnListModel::LiveRole).toBool());
    EXPECT_EQ(turns->data(turns->index(0), TurnListModel::AnswerRole).toString(), QStringLiteral("첫 답"));

    // A failed answer without text, then a new question: the last text stays "".
    engine->push({AnswerEvent::stage(AnswerStage::load, "준비"), Fail{std::make_exception_ptr(text::Error("안 됨"))}});
    ask("둘째");
    ASSERT_TRUE(idle());
    follow.clear();
    auto gate2 = std::make_shared<Gate>();
    // The gate comes first here, so the third turn stays without text while the signals are
    // counted.
    engine->push({gate2, AnswerEvent::token("셋")});
    ask("셋째");
    ASSERT_TRUE(settle([&] { return store.turns().size() == 3; }));
    // An absent signal cannot be waited for with a condition, so the event loop gets a moment to
    // deliver a wrong one. The second turn ended with "" and the third begins with "", so the last
    // text has not changed and nothing may scroll.
    QTest::qWait(20);
    EXPECT_EQ(follow.count(), 0);
    // With an answer running only the last of three turns is live.
    EXPECT_FALSE(turns->data(turns->index(0), TurnListModel::LiveRole).toBool());
    EXPECT_FALSE(turns->data(turns->index(1), TurnListModel::LiveRole).toBool());
    EXPECT_TRUE(turns->data(turns->index(2), TurnListModel::LiveRole).toBool());
    gate2->open();
    ASSERT_TRUE(idle());
    EXPECT_EQ(follow.count(), 1);
    EXPECT_EQ(p.conversationTitle(), QStringLiteral("첫 질문"));

    // The record of the first turn: selected, inspector opened, and it stays open.
    const QString first = QString::fromStdString(store.turns().front().id);
    p.showRecord(first);
    EXPECT_TRUE(store.inspectorShown());
    EXPECT_EQ(p.selectedQuestion(), QStringLiteral("첫 질문"));
    // Asking for the record of the turn already selected must not act as a toggle, so the
    // inspector is checked again after a second call.
    p.showRecord(first);
    EXPECT_TRUE(store.inspectorShown());

    store.newConversation();
    EXPECT_TRUE(p.emptyStateShown());
    EXPECT_EQ(p.conversationTitle(), QStringLiteral("새 대화"));
    EXPECT_EQ(turns->rowCount(), 0);
}

// When the answer ends the line fades out: it is no longer shown, but keeps
// the last stage's label, text and orb until the next stage replaces them.
TEST_F(WindowStore, StatusLineKeepsItsTextWhileItFades) {
    ConversationPresenter p;
    p.setStore(&store);
    engine->push({AnswerEvent::stage(AnswerStage::search, "출처를 찾고 있어요"),
                  AnswerEvent::stage(AnswerStage::verify, "terraform으로 검사해요"), AnswerEvent::token("답")});
    ask("q");
    ASSERT_TRUE(idle());
    EXPECT_FALSE(p.statusShown());
    // The kind is cleared as soon as the answer ends, unlike the label, text and orb below, so it
    // cannot be used to tell what the fading line still says.
    EXPECT_EQ(p.stageKind(), QString());
    EXPECT_EQ(p.statusLabel(), QStringLiteral("검증하는 중"));
    EXPECT_EQ(p.statusText(), QStringLiteral("terraform으로 검사해요"));
    EXPECT_EQ(p.statusOrb(), QStringLiteral("verify"));

    auto gate = std::make_shared<Gate>();
    // A stage followed by a closed gate holds the answer before its first token, long enough to
    // see the new stage replace the texts left from the previous answer.
    engine->push({AnswerEvent::stage(AnswerStage::load, "모델을 준비하고 있어요"), gate});
    ask("q2");
    ASSERT_TRUE(settle([&] { return p.statusShown(); }));
    EXPECT_EQ(p.statusLabel(), QStringLiteral("기다리는 중"));
    EXPECT_EQ(p.statusText(), QStringLiteral("모델을 준비하고 있어요"));
    gate->open();
    ASSERT_TRUE(idle());
}

TEST_F(WindowStore, ExamplesFillTheDraftAndSendNothing) {
    ConversationPresenter p;
    p.setStore(&store);
    ASSERT_EQ(p.examples().size(), 3);
    store.setDraft("쓰던 글");
    // Attached after the first setDraft(), so it counts only what fill() does. The first fill
    // replaces the text already there; the second sets the same text again and emits nothing,
    // which leaves the count at 1.
    QSignalSpy draft(&store, &ChatStore::draftChanged);
    p.fill(p.examples()[1]);
    EXPECT_EQ(store.draftText(), QStringLiteral("HPA가 unknown으로 떠요"));
    p.fill(p.examples()[1]);
    EXPECT_EQ(draft.count(), 1);
    EXPECT_TRUE(store.turns().empty());
    EXPECT_TRUE(engine->calls().empty());
}

TEST_F(WindowStore, PreviewBannerFollowsTheEngine) {
    ConversationPresenter p;
    p.setStore(&store);
    QSignalSpy changed(&p, &ConversationPresenter::engineChanged);
    // The argument true makes the scripted engine report itself as the preview engine. Each of the
    // two swaps is announced once, and the banner is read straight after it without running the
    // event loop.
    store.setEngine(std::make_shared<ScriptedEngine>(true));
    EXPECT_TRUE(p.previewBannerShown());
    store.setEngine(engine);
    EXPECT_FALSE(p.previewBannerShown());
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(WindowStore, ComposerSendsStopsAndBreaksLines) {
    ComposerPresenter c;
    c.setStore(&store);
    EXPECT_TRUE(c.placeholderShown());
    EXPECT_FALSE(c.sendEnabled());
    store.setDraft("   ");
    // The placeholder and the send button follow different rules: three spaces are enough to hide
    // the placeholder, since the draft is no longer empty, but not enough to send.
    EXPECT_FALSE(c.placeholderShown());
    EXPECT_FALSE(c.sendEnabled());
    // The result tells the view whether the key has been dealt with. False leaves the line break
    // to the view; true means it must do nothing more, even when sending was refused, or Return on
    // a blank draft would add a line.
    EXPECT_FALSE(c.returnPressed(Qt::ShiftModifier));  // the view breaks the line
    EXPECT_TRUE(c.returnPressed(Qt::NoModifier));        // refused: blank
    EXPECT_EQ(store.draft(), "   ");

    auto gate = std::make_shared<Gate>();
    engine->push({AnswerEvent::token("답"), gate});
    store.setDraft("질문");
    EXPECT_TRUE(c.sendEnabled());
    // Return with other modifiers but no Shift sends like plain Return.
    EXPECT_TRUE(c.returnPressed(Qt::ControlModifier | Qt::AltModifier));
    EXPECT_EQ(store.draft(), "");
    EXPECT_TRUE(c.stopShown());
    store.setDraft("다음");
    EXPECT_TRUE(c.returnPressed(Qt::NoModifier));  // refused while an answer runs
    EXPECT_EQ(store.draft(), "다음");
    EXPECT_EQ(engine->calls().size(), 1u);
    // The gate is never opened in this test, so the answer can end only because stop() ends it;
    // without that, idle() would run into its time limit.
    c.stop();
    ASSERT_TRUE(idle());
    EXPECT_FALSE(c.stopShown());
    EXPECT_TRUE(store.turns().back().stopped);

    QSignalSpy height(&c, &ComposerPresenter::heightChanged);
    // 23.7 rounds up to the 24 already stored, so no change is announced. 300.2 then becomes 301
    // for the text while the frame stays at 200, and 0 brings it back to one line, 24.
    c.measured(23.7);
    EXPECT_EQ(height.count(), 0);
    c.measured(300.2);
    EXPECT_EQ(c.height(), 301);
    EXPECT_EQ(c.frameHeight(), 200);
    c.measured(0);
    EXPECT_EQ(c.height(), 24);
}

TEST_F(WindowStore, WorkspaceRowsChipsNotesAndDrop) {
    const fs::path folder = dir.path() / "infra";
    fs::create_directories(folder);
    const fs::path file = dir.write("a-very-long-name/main.tf", "x");
    WorkspacePresenter ws;
    ws.setStore(&store);
    ComposerPresenter c;
    c.setStore(&store);
    EXPECT_TRUE(ws.rows().isEmpty());
    EXPECT_FALSE(ws.unsupportedShown());
    EXPECT_FALSE(ws.readingOffShown());
    EXPECT_FALSE(c.chipsShown());

    const QList<QUrl> urls{QUrl::fromLocalFile(QString::fromStdString(folder.string())),
                           QUrl::fromLocalFile(QString::fromStdString(file.string()))};
    EXPECT_TRUE(ws.drop(urls));
    // Adding a path that is already in the workspace is dropped silently, so the two items from
    // the drop remain two rows.
    ws.add({urls[0]});  // the same folder again
    ASSERT_EQ(ws.rows().size(), 2);
    const auto row0 = ws.rows()[0].toMap();
    const auto row1 = ws.rows()[1].toMap();
    EXPECT_EQ(row0[QStringLiteral("title")], QStringLiteral("infra"));
    EXPECT_EQ(row0[QStringLiteral("symbol")], QStringLiteral("folder"));
    EXPECT_EQ(row0[QStringLiteral("removeLabel")], QStringLiteral("infra 빼기"));
    EXPECT_EQ(row1[QStringLiteral("symbol")], QStringLiteral("doc.text"));
    const auto chip = ws.chips()[0].toMap();
    EXPECT_EQ(chip[QStringLiteral("accessibleName")], QStringLiteral("폴더 infra"));
    EXPECT_TRUE(c.chipsShown());
    EXPECT_EQ(c.placeholder(), QStringLiteral("infra 외 1개에 대해 물어보세요"));
    // A scripted engine does not read workspaces; the preview engine says it needs a model.
    store.setEngine(std::make_shared<ScriptedEngine>(true));
    EXPECT_TRUE(ws.unsupportedShown());
    EXPECT_FALSE(ws.readingOffShown());
    auto reading = std::make_shared<testing::ScriptedWorkspaceEngine>(false);
    store.setEngine(reading);
    EXPECT_FALSE(ws.unsupportedShown());
    EXPECT_TRUE(ws.readingOffShown());
    // Puts the fixture's engine back: the script for the next question is pushed to that one, and
    // an answer from the engine set above would not follow it.
    store.setEngine(engine);

    // While an answer runs nothing changes the workspace.
    auto gate = std::make_shared<Gate>();
    engine->push({gate});
    ask("질문");
    // Read right after ask() with no waiting, so send() has to mark the store as answering before
    // it returns. The same flag makes the drop and the removal below come to nothing.
    EXPECT_FALSE(ws.controlsEnabled());
    const fs::path other = dir.write("other.yaml", "y");
    EXPECT_FALSE(ws.drop({QUrl::fromLocalFile(QString::fromStdString(other.string()))}));
    ws.remove(store.workspaceItems()[0]);
    EXPECT_EQ(store.workspaceItems().size(), 2);
    gate->open();
    ASSERT_TRUE(idle());
    EXPECT_TRUE(ws.controlsEnabled());

    ws.remove(store.workspaceItems()[0]);
    EXPECT_EQ(c.placeholder(), QStringLiteral("main.tf에 대해 물어보세요"));
    EXPECT_FALSE(ws.drop({}));  // nothing dropped: not accepted
    // An item gone from disk shows the file symbol.
    fs::remove_all(file.parent_path());
    EXPECT_EQ(ws.rows()[0].toMap()[QStringLiteral("symbol")], QStringLiteral("doc.text"));
}

// Points both places where tools are looked for, the tools folder and PATH, into a temporary
// folder, so a tool installed on the machine cannot change a result. The folder is declared first
// because the two environment values are built from its path.
class WindowTools : public ::testing::Test {
protected:
    ovrane::testing::TempDir dir;
    ovrane::testing::ScopedEnv tools{"OVRANE_TOOLS_DIR", (dir.path() / "tools").string()};
    ovrane::testing::ScopedEnv path{"PATH", (dir.path() / "bin").string()};
    std::mutex mutex;
    std::vector<std::function<void(const std::function<void(double)>&)>> plays;

    // The two sizes lie on either side of the 100 MB limit, so the button labels show both forms.
    // helm is left out on purpose of the tests: it is the tool that cannot be offered for
    // installation.
    static checks::ToolCatalog catalog() {
        checks::ToolCatalog c;
        c.base = "https://example.invalid/tools";
        c.tools = {{"kubeconform", "0.6.7", 12'345'678, {}, std::nullopt}, {"hadolint", "2.12.0", 123'456'789, {}, std::nullopt}};
        return c;
    }
    // Creates the missing parent folders, then a small script. A file written by a stream has no
    // execute permission of its own, so it is added afterwards.
    void executable(const fs::path& at) {
        fs::create_directories(at.parent_path());
        std::ofstream(at) << "#!/bin/sh\n";
        fs::permissions(at, fs::perms::owner_all);
    }
};

TEST_F(WindowTools, EachCaseOfOneTool) {
    // Each install plays what the test hands it: progress, then success or a failure.
    auto gate = std::make_shared<Gate>();
    // Atomic because the download function runs away from the test's thread: it blocks on the
    // gate, yet install() returns and the test goes on to open that gate.
    std::atomic<int> installs{0};
    ToolInstaller installer(catalog(), dir.path() / "tools",
                            [&, gate](const checks::ToolCatalog::Tool&, const std::string&, const fs::path&,
                                      const std::function<void(double)>& progress) {
                                const int n = ++installs;
                                progress(0.0);
                                progress(0.5);
                                // Holds the download at 0.5 so that the downloading state can be
                                // read. The empty stop token can never ask for a stop, so only
                                // open() ends the wait. The gate then stays open, and the second
                                // attempt runs straight through to success.
                                gate->wait(std::stop_token{});
                                if (n == 1) throw text::Error("내려받지 못했어요");
                                progress(1.0);
                            });
    ToolStatus kc, helm, hl;
    for (auto* s : {&kc, &helm, &hl}) s->setInstaller(&installer);
    kc.setTool(QStringLiteral("kubeconform"));
    helm.setTool(QStringLiteral("helm"));
    hl.setTool(QStringLiteral("hadolint"));
    EXPECT_EQ(kc.kind(), QStringLiteral("installable"));
    EXPECT_EQ(kc.buttonLabel(), QStringLiteral("설치하기 · 12.3 MB"));
    EXPECT_EQ(kc.buttonAccessibleName(), QStringLiteral("kubeconform 설치하기 · 12.3 MB"));
    EXPECT_EQ(hl.buttonLabel(), QStringLiteral("설치하기 · 123 MB"));
    EXPECT_EQ(helm.kind(), QStringLiteral("missing"));  // not in the catalog
    EXPECT_EQ(helm.text(), QStringLiteral("설치 필요"));
    EXPECT_TRUE(helm.buttonLabel().isEmpty());

    kc.install();
    kc.install();  // a second click while downloading is ignored
    ASSERT_TRUE(settle([&] { return kc.fraction() == 0.5; }));
    EXPECT_EQ(kc.kind(), QStringLiteral("downloading"));
    EXPECT_EQ(kc.text(), QStringLiteral("받는 중 50%"));
    EXPECT_EQ(kc.accessibleName(), QStringLiteral("kubeconform 받는 중 50퍼센트"));
    gate->open();
    ASSERT_TRUE(settle([&] { return kc.kind() == QLatin1String("failed"); }));
    // Counted after the attempt has ended, when a second download started by the second click
    // would have shown up as 2.
    EXPECT_EQ(installs.load(), 1);
    EXPECT_EQ(kc.failure(), QStringLiteral("내려받지 못했어요"));
    EXPECT_EQ(kc.buttonLabel(), QStringLiteral("다시 시도"));
    EXPECT_EQ(kc.buttonAccessibleName(), QStringLiteral("kubeconform 다시 시도"));
    // The revision moves once for each attempt that has ended, failed or not: 1 here, and 2 after
    // the retry. That makes it a condition to wait on even when success leaves no state behind.
    EXPECT_EQ(installer.revision(), 1);

    // Retry: this time it gets through; the tool is then found in the tools folder.
    QSignalSpy states(&installer, &ToolInstaller::statesChanged);
    kc.install();
    ASSERT_TRUE(settle([&] { return installer.revision() == 2; }));
    EXPECT_FALSE(installer.state("kubeconform"));
    EXPECT_EQ(kc.kind(), QStringLiteral("installable"));  // nothing was placed by the stand-in
    executable(dir.path() / "tools/bin/kubeconform");
    // The file appeared without the installer knowing, so the status has to be told to look at the
    // disk again.
    kc.refresh();
    EXPECT_EQ(kc.kind(), QStringLiteral("found"));
    EXPECT_EQ(kc.text(), QStringLiteral("사용 가능"));
    EXPECT_EQ(kc.accessibleName(), QStringLiteral("kubeconform 사용 가능"));
    EXPECT_GE(states.count(), 3);  // downloading 0, 0.5, installing, done
}

TEST_F(WindowTools, FoundOnDiskWinsOverTheInstallerAndUnsetPathStillFindsTheToolsFolder) {
    ToolInstaller installer(catalog(), dir.path() / "tools",
                            [](const auto&, const auto&, const auto&, const auto&) { throw text::Error("안 됨"); });
    ToolStatus hl;
    hl.setInstaller(&installer);
    hl.setTool(QStringLiteral("hadolint"));
    // Started on the installer itself, not through the status object, which still has to follow
    // the state by the tool's name.
    installer.install(QStringLiteral("hadolint"));
    ASSERT_TRUE(settle([&] { return hl.kind() == QLatin1String("failed"); }));
    executable(dir.path() / "bin/hadolint");
    // The installer still holds the failure at this point. What is found on disk is asked first,
    // so a tool that was installed by other means is not reported as failed.
    hl.refresh();
    EXPECT_EQ(hl.kind(), QStringLiteral("found"));

    ovrane::testing::ScopedEnv noPath{"PATH", std::nullopt};
    ToolStatus kc;
    kc.setInstaller(&installer);
    executable(dir.path() / "tools/bin/kubeconform");
    // The file is in place before the name is set, so no refresh() is needed: setTool() does its
    // own lookup, and with PATH unset it must still reach the tools folder.
    kc.setTool(QStringLiteral("kubeconform"));
    EXPECT_EQ(kc.kind(), QStringLiteral("found"));

    // No catalog: missing, no button, no licences.
    ToolInstaller bare(std::nullopt, dir.path() / "tools", {});
    ToolStatus helm;
    helm.setInstaller(&bare);
    helm.setTool(QStringLiteral("helm"));
    EXPECT_EQ(helm.kind(), QStringLiteral("missing"));
    // This installer has no download function, and calling an empty std::function throws. Without
    // a catalog entry install() therefore has to return before it gets that far, leaving no state
    // behind.
    bare.install(QStringLiteral("helm"));
    EXPECT_TRUE(bare.states().empty());
    ToolLicences licences;
    licences.setInstaller(&bare);
    EXPECT_FALSE(licences.shown());
}

TEST_F(WindowTools, LicenceLinksAreWebAddressesOnly) {
    checks::ToolCatalog c = catalog();
    c.tools[0].licenses = std::vector<checks::ToolCatalog::License>{
        {"kubeconform", "Apache-2.0", "https://github.com/yannh/kubeconform"},
        {"yq", "MIT", "not a url"},
        {"run", "MIT", "file:///usr/bin/xterm"},
    };
    // Neither a tools folder nor a download function is needed, since the licence list is read
    // from the catalog alone.
    ToolInstaller installer(c, std::nullopt, {});
    ToolLicences licences;
    licences.setInstaller(&installer);
    ASSERT_TRUE(licences.shown());
    const auto list = licences.licences();
    // Entries whose address is refused stay in the list with an empty link: the name and licence
    // still have to be shown, only the link is missing.
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].toMap()[QStringLiteral("link")], QStringLiteral("https://github.com/yannh/kubeconform"));
    EXPECT_EQ(list[1].toMap()[QStringLiteral("link")], QString());
    EXPECT_EQ(list[2].toMap()[QStringLiteral("link")], QString());
}

}  // namespace
}  // namespace ovrane::app
