// The conversation of the main window: its turns, the stage of the running
// answer, the composer's draft, the inspector and selection state, the
// workspace items and the answer engine. It sends each question with a short
// history to the engine, runs one answer at a time and folds the streamed
// events into the question's turn. Nothing is saved: the conversation lives in
// memory only.
//
// Threads: main thread only (the answer's events arrive there through queued
// calls, see AnswerTask).
//
// Notifications: assigning draft, inspectorShown, selectedTurnID,
// workspaceItems or the running task notifies only on a different value;
// assigning stage or engine always notifies; a change in place (appending a
// turn, one applied event, a stop, a failure, the end of an answer, adding or
// removing workspace items) notifies once per change.
#pragma once

#include "core/answer_task.h"
#include "core/turn.h"

#include "ovrane/kit/answer/answer_engine.h"
#include "ovrane/kit/answer/answer_stage.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ovrane::app {

struct StageStatus {
    AnswerStage stage;
    std::string text;
};

struct WorkspaceEntry {
    QUrl url;
    WorkspaceName name;
};

class ChatStore : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the one conversation store.")
    Q_PROPERTY(QString draft READ draftText WRITE setDraftText NOTIFY draftChanged)
    Q_PROPERTY(bool inspectorShown READ inspectorShown WRITE setInspectorShown NOTIFY inspectorShownChanged)
    Q_PROPERTY(QString selectedTurnID READ selectedTurnIDText WRITE setSelectedTurnIDText NOTIFY selectedTurnIDChanged)
    Q_PROPERTY(int turnCount READ turnCount NOTIFY turnsChanged)
    Q_PROPERTY(bool hasStage READ hasStage NOTIFY stageChanged)
    Q_PROPERTY(QString stageName READ stageName NOTIFY stageChanged)
    Q_PROPERTY(QString stageText READ stageText NOTIFY stageChanged)
    Q_PROPERTY(bool answering READ answering NOTIFY taskChanged)
    Q_PROPERTY(bool enginePreview READ enginePreview NOTIFY engineChanged)
    Q_PROPERTY(QList<QUrl> workspaceItems READ workspaceItems NOTIFY workspaceItemsChanged)
    Q_PROPERTY(bool workspaceUnsupported READ workspaceUnsupported NOTIFY workspaceNotesChanged)
    Q_PROPERTY(bool workspaceReadingOff READ workspaceReadingOff NOTIFY workspaceNotesChanged)

public:
    // The failure text of an answer whose error has no description of its own.
    static constexpr std::string_view genericFailure = "답을 만들지 못했어요. 다시 시도해 주세요.";

    explicit ChatStore(std::shared_ptr<const AnswerEngine> engine, QObject* parent = nullptr);
    ~ChatStore() override;

    const std::vector<Turn>& turns() const { return turns_; }
    const std::optional<StageStatus>& stage() const { return stage_; }
    const std::string& draft() const { return draft_; }
    void setDraft(std::string draft);
    bool inspectorShown() const { return inspectorShown_; }
    void setInspectorShown(bool shown);
    const std::optional<std::string>& selectedTurnID() const { return selectedTurnID_; }
    void setSelectedTurnID(std::optional<std::string> id);
    const QList<QUrl>& workspaceItems() const { return workspaceItems_; }
    const std::shared_ptr<const AnswerEngine>& engine() const { return engine_; }
    void setEngine(std::shared_ptr<const AnswerEngine> engine);
    // The running answer: present from a send until that answer has ended.
    const std::shared_ptr<AnswerTask>& task() const { return task_; }
    bool answering() const { return task_ != nullptr; }

    // The selected turn, else the last one; none in an empty conversation.
    const Turn* selectedTurn() const;
    std::vector<WorkspaceEntry> workspaceEntries() const;
    std::vector<WorkspaceName> workspaceNames() const;
    bool workspaceUnsupported() const;
    bool workspaceReadingOff() const;
    // The engine a new question goes to: the engine's workspace engine when
    // workspace items exist and the engine reads workspaces, else the engine.
    std::shared_ptr<const AnswerEngine> activeEngine() const;

    // Sends the trimmed draft; nothing when it is blank or an answer runs.
    Q_INVOKABLE void send();
    // Empties the conversation; a running answer is cancelled and ends later.
    Q_INVOKABLE void newConversation();
    // Cancels the running answer, if any (the stop command and button).
    Q_INVOKABLE void cancelAnswer();
    // Existing local files and folders, each once, symbolic links resolved.
    Q_INVOKABLE void addWorkspaceItems(const QList<QUrl>& urls);
    Q_INVOKABLE void removeWorkspaceItem(const QUrl& url);

    // QML forms of the fields above.
    QString draftText() const { return QString::fromStdString(draft_); }
    void setDraftText(const QString& draft) { setDraft(draft.toStdString()); }
    QString selectedTurnIDText() const;
    void setSelectedTurnIDText(const QString& id);
    int turnCount() const { return static_cast<int>(turns_.size()); }
    bool hasStage() const { return stage_.has_value(); }
    QString stageName() const;
    QString stageText() const;
    bool enginePreview() const { return engine_ && engine_->isPreview(); }

signals:
    // One per change of the list. Before it, for list models: a turn appended
    // at `row`, a turn changed in place at `row`, or the whole list replaced.
    void turnsChanged();
    void turnAppended(int row);
    void turnUpdated(int row);
    void turnsReset();
    void stageChanged();
    void draftChanged();
    void inspectorShownChanged();
    void selectedTurnIDChanged();
    void workspaceItemsChanged();
    void engineChanged();
    void taskChanged();
    // workspaceUnsupported or workspaceReadingOff may have changed.
    void workspaceNotesChanged();
    // A text to be spoken by assistive technology (stages, the crisis message).
    void announcement(const QString& text);

private:
    void ask(const std::string& question);
    void apply(const AnswerEvent& event, const std::string& turnID);
    void end(const std::string& turnID, const AnswerTask::Ending& ending);
    void finish(const std::string& turnID);
    // The index of the first turn with `id`, or -1.
    int indexOf(const std::string& id) const;
    void setTurns(std::vector<Turn> turns);
    void setStage(std::optional<StageStatus> stage);
    void setTask(std::shared_ptr<AnswerTask> task);

    std::vector<Turn> turns_;
    std::optional<StageStatus> stage_;
    std::string draft_;
    bool inspectorShown_ = false;
    std::optional<std::string> selectedTurnID_;
    QList<QUrl> workspaceItems_;
    std::shared_ptr<const AnswerEngine> engine_;
    std::shared_ptr<AnswerTask> task_;
};

}  // namespace ovrane::app
