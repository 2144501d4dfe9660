/*
 * Drives a ChatStore through whole conversations, with scripted engines in place of a real one,
 * and checks the turns, the stage and the signals it leaves. A test pushes a script of events,
 * sends a question and runs the event loop until the store no longer answers, since events reach
 * the store through that loop. A Gate in a script holds the stream at a known point, which lets a
 * test look at, stop or discard an answer halfway. The last tests add real files in a temporary
 * folder to see which items the store accepts and which engine gets the question.
 */
#include "core/chat_store.h"
#include "scripted_engine.h"
#include "test_support.h"

#include "ovrane/kit/answer/preview_answer_engine.h"
#include "ovrane/kit/answer/safeguards.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

namespace ovrane::app {
namespace {

using testing::Fail;
using testing::Gate;
using testing::Script;
using testing::ScriptedEngine;
using testing::ScriptedWorkspaceEngine;

// Runs the event loop until `done` holds; false after five seconds.
template <class F>
bool waitUntil(F done) {
    // Waiting must keep the event loop running: a plain sleep on this thread would keep the store
    // from receiving the events waited for.
    return QTest::qWaitFor(done, 5000);
}

// Each call gives a new engine with no scripts pushed yet. The flag is passed on to the engine's
// constructor.
std::shared_ptr<ScriptedEngine> scripted(bool preview = false) { return std::make_shared<ScriptedEngine>(preview); }

// Sends `question` and waits until its answer has ended.
void ask(ChatStore& store, const std::string& question) {
    // Goes through the draft, as the window does, so the trimming and refusals of send apply here
    // too. On a timeout the assertion returns from this helper alone and the calling test goes on,
    // with the question printed in the failure.
    store.setDraft(question);
    store.send();
    ASSERT_TRUE(waitUntil([&] { return !store.answering(); })) << question;
}

TEST(ChatStore, SendTrimsAndRefusesBlankOrBusy) {
    auto engine = scripted();
    // The gate keeps the first answer running for as long as the test needs a busy store, without
    // depending on timing.
    auto gate = std::make_shared<Gate>();
    engine->push({AnswerEvent::token("답"), gate});
    ChatStore store(engine);

    // A refused blank draft is left exactly as typed, not trimmed or cleared, and neither a turn
    // nor a task appears.
    for (const char* blank : {"", "   ", " \n\t\r\n "}) {
        store.setDraft(blank);
        store.send();
        EXPECT_EQ(store.draft(), blank);
        EXPECT_TRUE(store.turns().empty());
        EXPECT_FALSE(store.answering());
    }

    store.setDraft("\n  terraform이 뭐예요?  \n");
    store.send();
    // Sending takes the draft: it becomes empty at once, while the trimmed text becomes the
    // question of both the turn and the engine call checked at the end.
    EXPECT_EQ(store.draft(), "");
    ASSERT_EQ(store.turns().size(), 1u);
    EXPECT_EQ(store.turns()[0].question, "terraform이 뭐예요?");
    // A new turn is also selected as soon as it is sent.
    EXPECT_EQ(store.selectedTurnID(), store.turns()[0].id);
    EXPECT_TRUE(store.answering()) << "the task is present as soon as send returns";

    store.setDraft("두 번째");
    store.send();
    EXPECT_EQ(store.draft(), "두 번째") << "refused while an answer runs";
    EXPECT_EQ(store.turns().size(), 1u);

    gate->open();
    ASSERT_TRUE(waitUntil([&] { return !store.answering(); }));
    EXPECT_TRUE(store.turns()[0].finished);
    EXPECT_EQ(store.turns()[0].text, "답");
    // One call proves that the refused second question did not reach the engine and was not queued
    // for later either.
    ASSERT_EQ(engine->calls().size(), 1u);
    EXPECT_EQ(engine->calls()[0].question, "terraform이 뭐예요?");
}

// Each event kind, applied in stream order, against the turn it must leave.
TEST(ChatStore, EventsAppliedToTheTurn) {
    // These values are captured by reference in the rows' lambdas, so they have to outlive the
    // loop that runs them.
    const Source docs("[AWS] s3 cp", "docs");
    const VerifyStep step(1, "검사", std::nullopt, VerifyStep::Kind::passed, {});
    const std::vector<CodeCheck> checks{{"a: 1", VerifyResult::passed("kubeconform")}};
    struct Row {
        const char* name;
        Script script;
        std::function<void(Turn&)> expect;  // applied to a fresh finished turn
    };
    // Each row pairs a script with the fields it should change. Tokens and steps add to what is
    // there, whereas sources and a final text replace it. In the row for sources, the first list
    // leaves no trace.
    const std::vector<Row> rows = {
        {"tokens append", {AnswerEvent::token("가"), AnswerEvent::token("나")}, [](Turn& t) { t.text = "가나"; }},
        {"final replaces", {AnswerEvent::token("가"), AnswerEvent::final("전부")}, [](Turn& t) { t.text = "전부"; }},
        {"sources replace",
         {AnswerEvent::sources({Source("x", "y")}), AnswerEvent::sources({docs})},
         [&](Turn& t) { t.sources = {docs}; }},
        {"steps append", {AnswerEvent::verifyStep(step), AnswerEvent::verifyStep(step)},
         [&](Turn& t) { t.steps = {step, step}; }},
        {"done sets seconds", {AnswerEvent::done(2.5)}, [](Turn& t) { t.seconds = 2.5; }},
        {"revise keeps the old text aside",
         {AnswerEvent::sources({docs}), AnswerEvent::verifyStep(step), AnswerEvent::token("초안"),
          AnswerEvent::codeChecks(checks), AnswerEvent::verified(VerifyResult::failed("k", "m", 1)),
          AnswerEvent::revise(), AnswerEvent::token("고친")},
         [&](Turn& t) {
             // Revising keeps the sources and steps, moves the text to beforeRevise and drops the
             // checks and the verdict, since those belonged to the old text. The new token then
             // starts from an empty text, which gives "고친" and not "초안고친".
             t.sources = {docs};
             t.steps = {step};
             t.beforeRevise = "초안";
             t.text = "고친";
         }},
        {"checks after revise clear beforeRevise",
         {AnswerEvent::token("초안"), AnswerEvent::revise(), AnswerEvent::token("고친"),
          AnswerEvent::codeChecks(checks)},
         [&](Turn& t) {
             // New checks mean that the revised text has been examined, so the old text is no
             // longer kept for a return to it.
             t.text = "고친";
             t.checks = checks;
         }},
        {"verdict after revise clears beforeRevise",
         {AnswerEvent::token("초안"), AnswerEvent::revise(), AnswerEvent::verified(VerifyResult::passed("k"))},
         [&](Turn& t) { t.verify = VerifyResult::passed("k"); }},
    };
    for (const auto& row : rows) {
        auto engine = scripted();
        engine->push(row.script);
        ChatStore store(engine);
        ask(store, "질문");
        ASSERT_EQ(store.turns().size(), 1u) << row.name;
        // The expected turn starts from defaults and the whole turns are compared, so an event
        // that touches a field its row does not name fails too. The id is copied because the store
        // chooses it.
        Turn want;
        want.id = store.turns()[0].id;
        want.question = "질문";
        want.finished = true;
        row.expect(want);
        EXPECT_EQ(store.turns()[0], want) << row.name << ": text \"" << store.turns()[0].text << "\"";
        // The end of an answer leaves no stage behind, whichever events came before.
        EXPECT_FALSE(store.stage().has_value()) << row.name;
    }
}

TEST(ChatStore, StageEventsSetTheStageAndAreAnnouncedEachTime) {
    auto engine = scripted();
    // Without the gate the answer could end before the checks below, and the end clears the stage.
    auto gate = std::make_shared<Gate>();
    engine->push({AnswerEvent::stage(AnswerStage::search, "찾는 중"), AnswerEvent::stage(AnswerStage::search, "찾는 중"),
                  gate});
    ChatStore store(engine);
    QSignalSpy stageSpy(&store, &ChatStore::stageChanged);
    QSignalSpy turnsSpy(&store, &ChatStore::turnsChanged);
    QSignalSpy said(&store, &ChatStore::announcement);
    store.setDraft("q");
    store.send();
    // Waits on the announcements, because a repeated stage leaves the store's values unchanged and
    // could not be waited for by looking at them.
    ASSERT_TRUE(waitUntil([&] { return said.size() == 2; }));
    ASSERT_TRUE(store.stage().has_value());
    EXPECT_EQ(store.stage()->stage, AnswerStage::search);
    EXPECT_EQ(store.stage()->text, "찾는 중");
    EXPECT_EQ(stageSpy.size(), 2) << "a repeated stage notifies again";
    EXPECT_EQ(turnsSpy.size(), 1) << "stage events leave the turns alone (1 = the appended turn)";
    // The announcement joins the stage's name and its text with a full stop and a space. Both
    // announcements are equal, so the repeat is spoken in full.
    const QString want = QString::fromUtf8(AnswerStage(AnswerStage::search).name()) + QStringLiteral(". 찾는 중");
    EXPECT_EQ(said[0][0].toString(), want);
    EXPECT_EQ(said[1][0].toString(), want);
    gate->open();
    ASSERT_TRUE(waitUntil([&] { return !store.answering(); }));
    EXPECT_FALSE(store.stage().has_value());
}

// A stop leaves the turn finished and not failed, but the text and verdict it keeps depend on how
// far the answer had come. Each row stops at a different point.
TEST(ChatStore, StopMidStream) {
    struct Row {
        const char* name;
        Script script;
        std::string wantText;
        std::optional<VerifyResult> wantVerify;
    };
    // One closed gate can serve all the rows because no row opens it. A producer waiting at it can
    // therefore end only because of the stop.
    auto gate = std::make_shared<Gate>();  // never opened
    const std::string code = "```yaml\na: 1\n```";
    // Text without code gets no verdict, while code that was never judged is marked as stopped.
    // During a revision the half-written text "고치는" is dropped and the earlier code returns. A
    // verdict that had already come is kept.
    const std::vector<Row> rows = {
        {"while tokens stream", {AnswerEvent::token("반쯤"), gate}, "반쯤", std::nullopt},
        {"code without a verdict", {AnswerEvent::token(code), gate}, code, VerifyResult::stopped()},
        {"after revise, before the new checks",
         {AnswerEvent::token(code), AnswerEvent::revise(), AnswerEvent::token("고치는"), gate}, code,
         VerifyResult::stopped()},
        {"after the verdict", {AnswerEvent::token(code), AnswerEvent::verified(VerifyResult::passed("k")), gate}, code,
         VerifyResult::passed("k")},
    };
    for (const auto& row : rows) {
        auto engine = scripted();
        engine->push(row.script);
        ChatStore store(engine);
        QSignalSpy changes(&store, &ChatStore::turnsChanged);
        store.setDraft("q");
        store.send();
        // The appended turn and every event before the wait have been applied.
        const auto events = static_cast<qsizetype>(row.script.size()) - 1;
        // The gate is the last script entry, so the other entries are events, and each gives one
        // change. For the revision row that is three events plus the appended turn, four changes.
        // It holds because no two tokens are adjacent; tokens in a row can be merged into one
        // change.
        ASSERT_TRUE(waitUntil([&] { return changes.size() == 1 + events; })) << row.name;
        store.cancelAnswer();
        ASSERT_TRUE(waitUntil([&] { return !store.answering(); })) << row.name;
        const Turn& turn = store.turns()[0];
        EXPECT_TRUE(turn.stopped) << row.name;
        EXPECT_TRUE(turn.finished) << row.name;
        EXPECT_FALSE(turn.failure.has_value()) << row.name;
        EXPECT_EQ(turn.text, row.wantText) << row.name;
        EXPECT_EQ(turn.verify, row.wantVerify) << row.name;
        EXPECT_FALSE(store.stage().has_value()) << row.name;
        // The store can stop answering before the engine's side has ended, so the producer is
        // waited for separately.
        EXPECT_TRUE(waitUntil([&] { return engine->running() == 0; })) << row.name << ": the producer ended";

        // A new question can go at once.
        engine->push({AnswerEvent::token("다음")});
        // Shows that the stop leaves nothing behind that would refuse the next question.
        ask(store, "다음 질문");
        EXPECT_EQ(store.turns().size(), 2u) << row.name;
    }
}

// A text::Error carries words meant for the user and they are shown as they are. Another
// exception's text, such as "boom", stays out of the turn, and an empty description falls back to
// the same generic text, so a failed turn is not left without words.
TEST(ChatStore, FailureTexts) {
    struct Row {
        const char* name;
        std::exception_ptr error;
        std::string want;
    };
    const Row rows[] = {
        {"own description", std::make_exception_ptr(text::Error("모델 폴더가 없어요.")), "모델 폴더가 없어요."},
        {"no description", std::make_exception_ptr(std::runtime_error("boom")), std::string(ChatStore::genericFailure)},
        {"empty description", std::make_exception_ptr(text::Error("")), std::string(ChatStore::genericFailure)},
    };
    for (const auto& row : rows) {
        auto engine = scripted();
        // The token before the failure must survive it: the turn ends as failed, not stopped, and
        // still shows the partial text.
        engine->push({AnswerEvent::token("일부"), Fail{row.error}});
        ChatStore store(engine);
        ask(store, "q");
        const Turn& turn = store.turns()[0];
        EXPECT_EQ(turn.failure, row.want) << row.name;
        EXPECT_TRUE(turn.finished) << row.name;
        EXPECT_FALSE(turn.stopped) << row.name;
        EXPECT_EQ(turn.text, "일부") << row.name;
    }
}

// An engine that cannot even start its stream fails the turn the same way.
TEST(ChatStore, EngineThatThrowsAtOnce) {
    // The exception leaves answer itself, before any stream exists, so it takes another way into
    // the store than a failure inside a running stream.
    struct Throwing : AnswerEngine {
        bool isPreview() const override { return false; }
        AnswerStream answer(std::string_view, const std::vector<Exchange>&) const override {
            throw text::Error("엔진을 시작하지 못했어요.");
        }
    };
    ChatStore store(std::make_shared<Throwing>());
    ask(store, "q");
    // The turn is kept although the engine gave nothing, so the question stays visible with its
    // failure.
    ASSERT_EQ(store.turns().size(), 1u);
    EXPECT_EQ(store.turns()[0].failure, "엔진을 시작하지 못했어요.");
    EXPECT_TRUE(store.turns()[0].finished);
    EXPECT_FALSE(store.stage().has_value());
}

// Finished A, failed B, finished C, empty D, stopped E with text: the next
// question gets C then E; the first question none; the second A alone.
TEST(ChatStore, HistoryTakesTheLastTwoUsableTurns) {
    // The scripts are used in the order in which they are pushed, one for each question from A to
    // E. F has no script of its own, because only the history passed with it matters.
    auto engine = scripted();
    auto gate = std::make_shared<Gate>();
    engine->push({AnswerEvent::token("a")});
    engine->push({AnswerEvent::token("b"), Fail{std::make_exception_ptr(text::Error("x"))}});
    engine->push({AnswerEvent::token("c")});
    // An empty script ends normally without any text, which makes D a finished turn that still has
    // nothing to pass on.
    engine->push({});
    engine->push({AnswerEvent::token("e"), gate});
    ChatStore store(engine);
    ask(store, "A");
    ask(store, "B");
    ask(store, "C");
    ask(store, "D");
    store.setDraft("E");
    store.send();
    // The stop has to wait until "e" has arrived. Stopped earlier, E would have no text and would
    // drop out of the history like D.
    ASSERT_TRUE(waitUntil([&] { return store.turns().back().text == "e"; }));
    store.cancelAnswer();
    ASSERT_TRUE(waitUntil([&] { return !store.answering(); }));
    ask(store, "F");

    const auto calls = engine->calls();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_TRUE(calls[0].history.empty());
    // B is asked when A is the only earlier turn, so a history shorter than two is passed as it
    // is.
    EXPECT_EQ(calls[1].history, (std::vector<Exchange>{{"A", "a"}}));
    // Of A to E, the turns A, C and E are usable, and the last two of them are passed with the
    // older one first. B is skipped for its failure, not for a lack of text.
    EXPECT_EQ(calls[5].history, (std::vector<Exchange>{{"C", "c"}, {"E", "e"}}));
}

TEST(ChatStore, NewConversationDuringAnAnswer) {
    auto engine = scripted();
    auto gate = std::make_shared<Gate>();
    // The events after the gate are the late ones: a token that would need the turn and a stage
    // that would be set on the store itself.
    engine->push({AnswerEvent::token("앞"), gate, AnswerEvent::token("뒤"), AnswerEvent::stage(AnswerStage::write, "쓰는 중")});
    ChatStore store(engine);
    // The inspector is opened and a new draft is typed so that the test can see what a new
    // conversation leaves alone.
    store.setInspectorShown(true);
    store.setDraft("q");
    store.send();
    ASSERT_TRUE(waitUntil([&] { return store.turns()[0].text == "앞"; }));
    store.setDraft("남은 글");

    // Clears the conversation at once, including its selection and stage, although the answer is
    // still running. The draft and the inspector belong to the window and not to the conversation,
    // so they stay.
    store.newConversation();
    EXPECT_TRUE(store.turns().empty());
    EXPECT_FALSE(store.stage().has_value());
    EXPECT_FALSE(store.selectedTurnID().has_value());
    EXPECT_EQ(store.draft(), "남은 글");
    EXPECT_TRUE(store.inspectorShown());
    EXPECT_EQ(store.selectedTurn(), nullptr);
    store.send();
    EXPECT_EQ(store.draft(), "남은 글") << "refused until the cancelled answer has ended";

    gate->open();  // late events, if any reach the store, find no turn
    ASSERT_TRUE(waitUntil([&] { return !store.answering(); }));
    EXPECT_TRUE(store.turns().empty());
    EXPECT_FALSE(store.stage().has_value());
    // The draft refused above was kept, so the same text can be sent now without being typed
    // again.
    store.send();
    EXPECT_EQ(store.turns().size(), 1u);
    ASSERT_TRUE(waitUntil([&] { return !store.answering(); }));
}

TEST(ChatStore, CrisisQuestionIsAnnouncedAndAnswered) {
    auto engine = scripted();
    engine->push({AnswerEvent::token("답")});
    ChatStore store(engine);
    QSignalSpy said(&store, &ChatStore::announcement);
    const std::string question = "요즘 너무 힘들어서 죽고 싶어";
    // A precondition of the test itself: if the rule stopped matching this question, the checks
    // below would fail for a reason that has nothing to do with the store.
    ASSERT_TRUE(Safeguards::needsCrisisMessage(question));
    ask(store, question);
    ASSERT_EQ(said.size(), 1);
    // The announcement is the spoken form of the message. It is made once, and the turn carries
    // its own flag for the view.
    EXPECT_EQ(said[0][0].toString().toStdString(), Safeguards::crisisSpokenMessage());
    EXPECT_TRUE(store.turns()[0].crisis);
    EXPECT_EQ(store.turns()[0].text, "답");
    // The crisis message is added to the answer and does not replace it: the question still goes
    // to the engine.
    EXPECT_EQ(engine->calls().size(), 1u);
}

TEST(ChatStore, TurnsRememberThePreviewEngine) {
    auto preview = std::make_shared<PreviewAnswerEngine>(0.0);
    ChatStore store(preview);
    ask(store, "q");
    EXPECT_TRUE(store.turns()[0].isPreview);
    EXPECT_EQ(store.turns()[0].text, PreviewAnswerEngine::text);
    // The engine is changed between two questions. Each turn records at sending whether its engine
    // was a preview, so the first turn keeps its mark after the change.
    store.setEngine(scripted());
    ask(store, "q2");
    EXPECT_FALSE(store.turns()[1].isPreview);
    EXPECT_TRUE(store.turns()[0].isPreview);
}

TEST(ChatStore, SelectedTurnFallsBackToTheLast) {
    auto engine = scripted();
    ChatStore store(engine);
    // Without turns there is nothing to fall back to, so the result is null and a caller has to
    // check it.
    EXPECT_EQ(store.selectedTurn(), nullptr);
    ask(store, "one");
    ask(store, "two");
    // Asking "two" has moved the selection to the second turn, so the first must be chosen
    // explicitly to tell a real selection from the fallback.
    store.setSelectedTurnID(store.turns()[0].id);
    EXPECT_EQ(store.selectedTurn()->question, "one");
    // An id that matches no turn is accepted, and the lookup then gives the last turn instead of
    // null.
    store.setSelectedTurnID(std::string("gone"));
    EXPECT_EQ(store.selectedTurn()->question, "two");
}

// Which assignments notify: only a different value, except stage and engine,
// which always do; changes in place notify once each.
TEST(ChatStore, Notifications) {
    auto engine = scripted();
    ChatStore store(engine);
    QSignalSpy draft(&store, &ChatStore::draftChanged);
    QSignalSpy inspector(&store, &ChatStore::inspectorShownChanged);
    QSignalSpy selected(&store, &ChatStore::selectedTurnIDChanged);
    QSignalSpy engineSpy(&store, &ChatStore::engineChanged);
    QSignalSpy items(&store, &ChatStore::workspaceItemsChanged);
    QSignalSpy turns(&store, &ChatStore::turnsChanged);
    QSignalSpy stage(&store, &ChatStore::stageChanged);
    QSignalSpy task(&store, &ChatStore::taskChanged);

    // These three values equal the initial ones, so the setters must stay silent from the very
    // first call.
    store.setDraft("");
    store.setInspectorShown(false);
    store.setSelectedTurnID(std::nullopt);
    EXPECT_EQ(draft.size() + inspector.size() + selected.size(), 0);
    store.setDraft("x");
    store.setDraft("x");
    store.setInspectorShown(true);
    store.setInspectorShown(true);
    EXPECT_EQ(draft.size(), 1);
    EXPECT_EQ(inspector.size(), 1);

    // Assigning an engine notifies without comparing it to the current one, so even the same
    // pointer counts as a change.
    store.setEngine(store.engine());
    EXPECT_EQ(engineSpy.size(), 1) << "the same engine notifies";

    store.removeWorkspaceItem(QUrl::fromLocalFile("/nowhere"));
    EXPECT_EQ(items.size(), 1) << "removing nothing notifies";

    store.newConversation();  // empty already
    // The list of turns was already empty and is not announced again, whereas the stage is
    // assigned and so notifies although it had no value before.
    EXPECT_EQ(turns.size(), 0);
    EXPECT_EQ(stage.size(), 1);

    // Tokens in a row reach the store merged (at most one hand-over a frame),
    // so the events here are kept apart by sources.
    engine->push({AnswerEvent::token("a"), AnswerEvent::sources({}), AnswerEvent::token("c")});
    // The two counters start again here so that the numbers below belong to this one answer. The
    // others go on counting from the start of the test.
    turns.clear();
    stage.clear();
    store.setDraft("q");
    store.send();
    ASSERT_TRUE(waitUntil([&] { return !store.answering(); }));
    // append, three events, finished
    EXPECT_EQ(turns.size(), 5);
    // This count covers the whole test, so it also shows that neither changing the engine nor
    // starting a new conversation touched the task.
    EXPECT_EQ(task.size(), 2) << "present, then absent";
    EXPECT_EQ(stage.size(), 1) << "finish clears the stage";
    // The one change is the new turn being selected. The earlier assignment of no selection and
    // the new conversation changed nothing.
    EXPECT_EQ(selected.size(), 1);
}

TEST(ChatStore, StoreGoneWhileAnswering) {
    auto engine = scripted();
    auto gate = std::make_shared<Gate>();
    engine->push({AnswerEvent::token("a"), gate, AnswerEvent::token("b")});
    {
        // The inner scope destroys the store while its answer is still running, and the engine
        // outlives it because the test holds its own pointer.
        ChatStore store(engine);
        store.setDraft("q");
        store.send();
        // Seeing the first token means that the stream has really begun, so the store goes away in
        // the middle of an answer and not before one.
        ASSERT_TRUE(waitUntil([&] { return !store.turns()[0].text.empty(); }));
    }
    // Opened only after the store is gone, so that a producer still at the gate could go on to a
    // token that has no receiver.
    gate->open();
    EXPECT_TRUE(waitUntil([&] { return engine->running() == 0; }));
    QTest::qWait(20);  // events still queued for the store are dropped
}

// Gives each test its own temporary folder, so the files of one test cannot appear in another. The
// two helpers turn a relative name into the URL the store takes and the path the file system and
// the engine use.
class WorkspaceFolder : public ::testing::Test {
protected:
    ovrane::testing::TempDir dir;
    // The name is joined as written: a slash at the end, "..", and links are left for the store to
    // resolve, which the first test depends on.
    QUrl url(const std::string& relative) const { return QUrl::fromLocalFile(QString::fromStdString((dir.path() / relative).string())); }
    std::string path(const std::string& relative) const { return (dir.path() / relative).string(); }
};

TEST_F(WorkspaceFolder, AddingKeepsEachExistingItemOnce) {
    dir.write("infra/main.tf", "terraform {}\n");
    dir.write("notes.md", "x\n");
    // The link gives the same folder a second name, which a comparison of the written paths would
    // take for another item.
    std::filesystem::create_directory_symlink(dir.path() / "infra", dir.path() / "link");
    ChatStore store(scripted());
    QSignalSpy items(&store, &ChatStore::workspaceItemsChanged);
    // The first four entries all lead to the folder infra and count once. The path that does not
    // exist and the web address are skipped without an error, and the entry after them is still
    // added.
    store.addWorkspaceItems({url("infra"), url("infra/"), url("link"), url("infra/../infra"), url("missing"),
                             QUrl(QStringLiteral("https://example.com/x")), url("notes.md")});
    // A stored folder ends with a slash and a stored file does not, whichever spelling was added
    // first. Code that compares URLs with the stored items must use this form.
    const QList<QUrl> want{QUrl::fromLocalFile(QString::fromStdString(path("infra") + "/")),
                           QUrl::fromLocalFile(QString::fromStdString(path("notes.md")))};
    EXPECT_EQ(store.workspaceItems(), want);
    EXPECT_EQ(items.size(), 2) << "one notification per appended item";

    const auto names = store.workspaceNames();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], (WorkspaceName{"infra", true}));
    EXPECT_EQ(names[1], (WorkspaceName{"notes.md", false}));

    // Uses the stored URL with its slash, and the other item keeps its place in the list.
    store.removeWorkspaceItem(want[0]);
    EXPECT_EQ(store.workspaceItems(), QList<QUrl>{want[1]});
}

TEST_F(WorkspaceFolder, EntriesFallBackToLastComponentWhenAnItemIsGone) {
    dir.write("a/app/x.tf", "");
    dir.write("b/app/y.tf", "");
    dir.write("c.txt", "");
    ChatStore store(scripted());
    store.addWorkspaceItems({url("a/app"), url("b/app"), url("c.txt")});
    auto names = store.workspaceNames();
    ASSERT_EQ(names.size(), 3u);
    // Both folders end in "app", so the last component alone would give the same label twice. The
    // exact labels are left to the workspace; only their difference matters here.
    EXPECT_NE(names[0].label, names[1].label) << "the workspace makes the labels unique";

    // Removes the file behind the store's back. The next call gives other names without any change
    // to the store's items, so the labels are worked out from the disk at each call.
    std::filesystem::remove(path("c.txt"));
    names = store.workspaceNames();
    ASSERT_EQ(names.size(), 3u);
    // One item that is gone changes the labels of all three: the two folders fall back to "app" as
    // well and are no longer unique. The deleted file is still listed, and each item keeps its
    // kind.
    EXPECT_EQ(names[0], (WorkspaceName{"app", true}));
    EXPECT_EQ(names[1], (WorkspaceName{"app", true}));
    EXPECT_EQ(names[2], (WorkspaceName{"c.txt", false}));
}

TEST_F(WorkspaceFolder, RoutingToTheWorkspaceEngine) {
    dir.write("infra/main.tf", "");
    struct Row {
        const char* name;
        // The factories return the engines made below instead of new ones, so the calls they
        // recorded can be read after the store is gone.
        std::function<std::shared_ptr<const AnswerEngine>()> make;
        // The first two values are the notes the user may see, and they do not occur together: an
        // engine either cannot read workspaces at all or can but has reading turned off.
        bool unsupported, readingOff, toWorkspace;
    };
    auto preview = std::make_shared<PreviewAnswerEngine>(0.0);
    auto reading = std::make_shared<ScriptedWorkspaceEngine>(true);
    auto notReading = std::make_shared<ScriptedWorkspaceEngine>(false);
    const Row rows[] = {
        {"preview engine", [&] { return preview; }, true, false, false},
        {"engine that reads workspaces", [&] { return reading; }, false, false, true},
        {"engine with reading off", [&] { return notReading; }, false, true, false},
    };
    for (const auto& row : rows) {
        ChatStore store(row.make());
        EXPECT_FALSE(store.workspaceUnsupported()) << row.name << ": no items, no note";
        EXPECT_FALSE(store.workspaceReadingOff()) << row.name;
        // The flags were false before this and take their value from the engine once there is an
        // item, so the notes depend on both.
        store.addWorkspaceItems({url("infra")});
        EXPECT_EQ(store.workspaceUnsupported(), row.unsupported) << row.name;
        EXPECT_EQ(store.workspaceReadingOff(), row.readingOff) << row.name;
        ask(store, "main.tf에 뭐가 있어?");
        const Turn& turn = store.turns()[0];
        if (row.toWorkspace) {
            // The turn keeps the names of the items it was asked with even though loading fails,
            // so the view can still show the range that was meant.
            EXPECT_EQ(turn.workspace, (std::vector<WorkspaceName>{{"infra", true}})) << row.name;
            // This engine's loading fails with a known text, which makes the failure itself the
            // proof that the question took the workspace route.
            EXPECT_EQ(turn.failure, std::string(ScriptedWorkspaceEngine::loadFailure)) << row.name;
            ASSERT_EQ(reading->workspaces().size(), 1u);
            // The engine gets a plain path without the slash that the stored folder URL has.
            EXPECT_EQ(reading->workspaces()[0][0].path, path("infra"));
        } else {
            // On the other routes the items stay in the store but are not recorded in the turn, so
            // the answer does not claim to have read them.
            EXPECT_TRUE(turn.workspace.empty()) << row.name;
            EXPECT_FALSE(turn.failure.has_value()) << row.name;
        }
    }
    EXPECT_EQ(notReading->workspaces().size(), 0u);
    EXPECT_EQ(notReading->plain().calls().size(), 1u) << "the question went to the engine itself";
}

}  // namespace
}  // namespace ovrane::app
