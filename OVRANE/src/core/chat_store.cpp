/*
 * Keeps the conversation as a list of turns and runs one answer at a time. send() takes the draft
 * and ask() appends a turn, picks the engine from the workspace items and starts an AnswerTask.
 * The task's callbacks, apply() for events and end() for the end, look their turn up by id,
 * because the list may have been emptied meanwhile. finish() then clears the stage and the task,
 * and only that lets send() accept the next question.
 */
#include "core/chat_store.h"

#include "core/engine_services.h"

#include "ovrane/engine/workspace_agent_engine.h"
#include "ovrane/engine/workspace_answering.h"
#include "ovrane/kit/answer/exchange.h"
#include "ovrane/kit/answer/safeguards.h"
#include "ovrane/kit/system/uuid.h"
#include "ovrane/kit/text/error.h"
#include "ovrane/kit/text/text.h"
#include "ovrane/workspace/deny_rules.h"
#include "ovrane/workspace/workspace.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <type_traits>
#include <variant>

namespace ovrane::app {

namespace {

namespace fs = std::filesystem;

// The path of an item, standardised, without the trailing "/" of a folder URL.
std::string itemPath(const QUrl& url) {
    // Works on the text alone, without touching the disk: "/a/x/../docs/" becomes "/a/docs/" and
    // then "/a/docs". The length test keeps the root "/" from becoming empty.
    std::string path = fs::path(url.toLocalFile().toStdString()).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Reads the mark addWorkspaceItems() leaves on folders, so no disk access is needed to tell them
// from files.
bool isDirectoryURL(const QUrl& url) { return url.path().endsWith(u'/'); }

std::vector<std::string> itemPaths(const QList<QUrl>& items) {
    std::vector<std::string> paths;
    paths.reserve(items.size());
    for (const auto& url : items) paths.push_back(itemPath(url));
    return paths;
}

}  // namespace

ChatStore::ChatStore(std::shared_ptr<const AnswerEngine> engine, QObject* parent)
    : QObject(parent), engine_(std::move(engine)) {}

// The answer's remaining events would be dropped anyway; cancelling also ends
// the engine's work for it.
ChatStore::~ChatStore() {
    if (task_) task_->cancel();
}

void ChatStore::setDraft(std::string draft) {
    if (draft == draft_) return;
    draft_ = std::move(draft);
    emit draftChanged();
}

void ChatStore::setInspectorShown(bool shown) {
    if (shown == inspectorShown_) return;
    inspectorShown_ = shown;
    emit inspectorShownChanged();
}

void ChatStore::setSelectedTurnID(std::optional<std::string> id) {
    if (id == selectedTurnID_) return;
    selectedTurnID_ = std::move(id);
    emit selectedTurnIDChanged();
}

// A running answer goes on with the engine it was started with; the new one serves from the next
// question. The workspace notes depend on the engine's type, so they are announced too.
void ChatStore::setEngine(std::shared_ptr<const AnswerEngine> engine) {
    engine_ = std::move(engine);
    emit engineChanged();
    emit workspaceNotesChanged();
}

// turnsReset stands for a replaced list, where turnAppended and turnUpdated name a single index;
// turnsChanged follows each of the three.
void ChatStore::setTurns(std::vector<Turn> turns) {
    if (turns == turns_) return;
    turns_ = std::move(turns);
    emit turnsReset();
    emit turnsChanged();
}

void ChatStore::setStage(std::optional<StageStatus> stage) {
    stage_ = std::move(stage);
    emit stageChanged();
}

void ChatStore::setTask(std::shared_ptr<AnswerTask> task) {
    if (task == task_) return;
    task_ = std::move(task);
    emit taskChanged();
}

// Falls back to the newest turn when nothing is selected or the selected id is no longer in the
// list. The pointer goes into turns_ and is valid only until that list next changes.
const Turn* ChatStore::selectedTurn() const {
    if (turns_.empty()) return nullptr;
    if (selectedTurnID_) {
        int index = indexOf(*selectedTurnID_);
        if (index >= 0) return &turns_[static_cast<size_t>(index)];
    }
    return &turns_.back();
}

std::vector<WorkspaceEntry> ChatStore::workspaceEntries() const {
    const workspace::Workspace ws(itemPaths(workspaceItems_), workspace::DenyRules::defaults());
    std::vector<WorkspaceEntry> entries;
    entries.reserve(workspaceItems_.size());
    // Roots are matched to items by position, which works only when the counts agree. With three
    // items and two roots, all three entries take their names from their own URLs instead.
    const bool oneRootEach = ws.roots().size() == static_cast<size_t>(workspaceItems_.size());
    for (qsizetype i = 0; i < workspaceItems_.size(); ++i) {
        const QUrl& url = workspaceItems_[i];
        if (oneRootEach) {
            const auto& root = ws.roots()[static_cast<size_t>(i)];
            entries.push_back({url, {root.label, root.isDirectory}});
        } else {
            // itemPath() has removed the folder's trailing "/", without which filename() would be
            // empty: "/a/docs" gives "docs", "/a/docs/" gives nothing.
            entries.push_back({url, {fs::path(itemPath(url)).filename().string(), isDirectoryURL(url)}});
        }
    }
    return entries;
}

std::vector<WorkspaceName> ChatStore::workspaceNames() const {
    std::vector<WorkspaceName> names;
    for (auto& entry : workspaceEntries()) names.push_back(std::move(entry.name));
    return names;
}

bool ChatStore::workspaceUnsupported() const {
    return !workspaceItems_.isEmpty() && dynamic_cast<const engine::WorkspaceAnswering*>(engine_.get()) == nullptr;
}

// Excludes workspaceUnsupported(): here the engine does implement the interface but has reading
// switched off. In both cases activeEngine() returns the plain engine.
bool ChatStore::workspaceReadingOff() const {
    const auto* answering = dynamic_cast<const engine::WorkspaceAnswering*>(engine_.get());
    return !workspaceItems_.isEmpty() && answering != nullptr && !answering->readsWorkspace();
}

// Builds a new Workspace from the current items on each call, so items added or removed during an
// answer count from the next question on.
std::shared_ptr<const AnswerEngine> ChatStore::activeEngine() const {
    const auto* answering = dynamic_cast<const engine::WorkspaceAnswering*>(engine_.get());
    if (!workspaceItems_.isEmpty() && answering != nullptr && answering->readsWorkspace()) {
        return answering->workspaceEngine(
            workspace::Workspace(itemPaths(workspaceItems_), workspace::DenyRules::defaults()));
    }
    return engine_;
}

void ChatStore::send() {
    // An own copy, since setDraft("") below replaces the text it was trimmed from.
    const std::string question(text::trimWhiteSpaceAndLineEnds(draft_));
    // The draft stays as it is when nothing is sent. A cancelled task still blocks here until its
    // end has arrived and finish() has cleared it.
    if (question.empty() || task_) return;
    setDraft("");
    ask(question);
}

// Relies on send() having checked that no task is running.
void ChatStore::ask(const std::string& question) {
    std::vector<Exchange> history;
    for (const auto& turn : turns_) {
        if (turn.finished && !turn.failure && !turn.text.empty()) history.emplace_back(turn.question, turn.text);
    }
    // Keeps the two latest usable exchanges, oldest first: of five, the first three are erased.
    if (history.size() > 2) history.erase(history.begin(), history.end() - 2);

    std::shared_ptr<const AnswerEngine> chosen = activeEngine();
    Turn turn;
    turn.id = sys::newUUID();
    turn.question = question;
    turn.crisis = Safeguards::needsCrisisMessage(question);
    turn.isPreview = chosen->isPreview();
    // The names are stored in the turn, so later changes to the workspace items do not alter what
    // it shows.
    if (dynamic_cast<const engine::WorkspaceAgentEngine*>(chosen.get()) != nullptr) turn.workspace = workspaceNames();
    // Taken before the turn is moved into the list; the callbacks below find it again by this id.
    const std::string id = turn.id;
    const bool crisis = turn.crisis;

    turns_.push_back(std::move(turn));
    emit turnAppended(static_cast<int>(turns_.size()) - 1);
    emit turnsChanged();
    // Selected only after the turn is in the list, so that handlers of the selection's signal can
    // find it.
    setSelectedTurnID(id);
    if (crisis) emit announcement(QString::fromStdString(Safeguards::crisisSpokenMessage()));

    // The task calls back through the event loop, even when the engine throws at once, so task_ is
    // set before end() can clear it. Passing `this` as context drops the callbacks once the store
    // is destroyed, which is why they may capture it.
    setTask(AnswerTask::start(
        std::move(chosen), question, history, this, [this, id](const AnswerEvent& event) { apply(event, id); },
        [this, id](const AnswerTask::Ending& ending) { end(id, ending); }));
}

int ChatStore::indexOf(const std::string& id) const {
    for (size_t i = 0; i < turns_.size(); ++i) {
        if (turns_[i].id == id) return static_cast<int>(i);
    }
    return -1;
}

void ChatStore::apply(const AnswerEvent& event, const std::string& turnID) {
    // A stage belongs to the store and not to a turn, so it is handled before the lookup.
    if (const auto* stage = event.as<AnswerEvent::Stage>()) {
        setStage(StageStatus{stage->stage, stage->text});
        emit announcement(QString::fromUtf8(stage->stage.name()) + QStringLiteral(". ") +
                          QString::fromStdString(stage->text));
        return;
    }
    const int index = indexOf(turnID);
    if (index < 0) return;
    Turn& turn = turns_[static_cast<size_t>(index)];
    std::visit(
        [&turn](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, AnswerEvent::Sources>) {
                turn.sources = c.sources;
            } else if constexpr (std::is_same_v<C, AnswerEvent::Token>) {
                turn.text += c.text;
            } else if constexpr (std::is_same_v<C, AnswerEvent::Final>) {
                // Final replaces what the tokens built up: "Hel" and "lo" followed by a Final of
                // "Hello." leave "Hello.".
                turn.text = c.text;
            } else if constexpr (std::is_same_v<C, AnswerEvent::Step>) {
                turn.steps.push_back(c.step);
            } else if constexpr (std::is_same_v<C, AnswerEvent::CodeChecks>) {
                turn.checks = c.checks;
                // The revised text now has its own result, so the earlier text is dropped;
                // Verified does the same.
                turn.beforeRevise.reset();
            } else if constexpr (std::is_same_v<C, AnswerEvent::Verified>) {
                turn.verify = c.result;
                turn.beforeRevise.reset();
            } else if constexpr (std::is_same_v<C, AnswerEvent::Done>) {
                turn.seconds = c.seconds;
            } else if constexpr (std::is_same_v<C, AnswerEvent::Revise>) {
                // Sets the current text aside before clearing it, so that the following tokens
                // build the new version from empty. The checks and the verification belonged to
                // the old text and go with it, while sources and steps stay.
                turn.beforeRevise = turn.text;
                turn.text.clear();
                turn.checks.clear();
                turn.verify.reset();
            }
        },
        event.value());
    emit turnUpdated(index);
    emit turnsChanged();
}

// Cancellation is never an error in this system's streams: a stopped answer is
// a stream that ended after cancel(), with or without an error of its own
// making it a failure.
void ChatStore::end(const std::string& turnID, const AnswerTask::Ending& ending) {
    const int index = indexOf(turnID);
    if (index >= 0 && (ending.error || ending.cancelled)) {
        Turn& turn = turns_[static_cast<size_t>(index)];
        // The task passes no error after a cancel, so a stopped answer takes the other branch.
        if (ending.error) {
            turn.failure = failureText(ending.error, genericFailure);
        } else {
            turn.markStopped();
        }
        emit turnUpdated(index);
        emit turnsChanged();
    }
    // Needed even when the turn is gone, as after newConversation(); otherwise task_ would stay
    // set and block send().
    finish(turnID);
}

void ChatStore::finish(const std::string& turnID) {
    const int index = indexOf(turnID);
    if (index >= 0) {
        turns_[static_cast<size_t>(index)].finished = true;
        emit turnUpdated(index);
        emit turnsChanged();
    }
    setStage(std::nullopt);
    // Comes after the turn is marked finished, so a question asked in response to taskChanged
    // already finds this answer in its history. This runs inside the task's own callback, whose
    // shared link outlives the handle dropped here.
    setTask(nullptr);
}

// The cancelled task stays in task_ until its end arrives. end() then finds no turn with its id
// and only clears the stage and the task.
void ChatStore::newConversation() {
    if (task_) task_->cancel();
    setTurns({});
    setStage(std::nullopt);
    setSelectedTurnID(std::nullopt);
}

void ChatStore::cancelAnswer() {
    if (task_) task_->cancel();
}

void ChatStore::addWorkspaceItems(const QList<QUrl>& urls) {
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) continue;
        std::error_code ec;
        // Resolves symbolic links, so a folder reached by two paths is added once: a link to
        // "/srv/docs" is stored as "/srv/docs/". A path that does not exist can pass this step,
        // hence the status test below.
        const fs::path resolved = fs::weakly_canonical(fs::path(url.toLocalFile().toStdString()), ec);
        if (ec) continue;
        std::string path = resolved.lexically_normal().string();
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        const auto status = fs::status(path, ec);
        if (ec || !fs::exists(status)) continue;
        // Compares without trailing slashes. Each accepted item is in the list before the next is
        // tested, so repeats within one call are caught too.
        const bool repeated = std::any_of(workspaceItems_.begin(), workspaceItems_.end(),
                                          [&](const QUrl& item) { return itemPath(item) == path; });
        if (repeated) continue;
        const bool folder = fs::is_directory(status);
        const QString local = QString::fromStdString(path);
        // Marks a folder with a trailing "/", which isDirectoryURL() reads later; "/" already ends
        // in one.
        workspaceItems_.append(QUrl::fromLocalFile(folder && path != "/" ? local + u'/' : local));
        emit workspaceItemsChanged();
        emit workspaceNotesChanged();
    }
}

void ChatStore::removeWorkspaceItem(const QUrl& url) {
    workspaceItems_.removeAll(url);
    emit workspaceItemsChanged();
    emit workspaceNotesChanged();
}

QString ChatStore::selectedTurnIDText() const {
    return selectedTurnID_ ? QString::fromStdString(*selectedTurnID_) : QString();
}

// Empty text stands for no selection, as in the getter above, and selectedTurn() then gives the
// newest turn.
void ChatStore::setSelectedTurnIDText(const QString& id) {
    setSelectedTurnID(id.isEmpty() ? std::nullopt : std::optional<std::string>(id.toStdString()));
}

QString ChatStore::stageName() const { return stage_ ? QString::fromUtf8(stage_->stage.name()) : QString(); }

QString ChatStore::stageText() const { return stage_ ? QString::fromStdString(stage_->text) : QString(); }

}  // namespace ovrane::app
