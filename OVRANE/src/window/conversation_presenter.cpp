/*
 * Carries the store's turns, stage and selection to the view, as a list model for the rows and a
 * presenter for the rest. Both read the store afresh on each query and keep only what they need to
 * compare or to hold on to: a row count, the last turn's text and the last stage. Store signals
 * drive both, and setStore rewires them together, so the model and the presenter follow the same
 * store.
 */
#include "window/conversation_presenter.h"

#include "window/window_rules.h"

namespace ovrane::app {

namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// No turns gives nullopt rather than an empty string, so a first turn whose text is still empty
// differs from having no turn.
std::optional<std::string> lastText(const ChatStore* store) {
    if (!store || store->turns().empty()) return std::nullopt;
    return store->turns().back().text;
}

}  // namespace

// --- TurnListModel ---------------------------------------------------------------

void TurnListModel::setStore(ChatStore* store) {
    // The old store's connections go first, so none of its signals can touch rows that now belong
    // to another store.
    for (auto& c : connections_) QObject::disconnect(c);
    beginResetModel();
    store_ = store;
    // rowCount answers from this copy, not from the store, because Qt requires the count to change
    // between the begin and end calls, while the store may already hold the new turn when its
    // signal arrives.
    rows_ = store ? int(store->turns().size()) : 0;
    endResetModel();
    if (!store) return;
    connections_[0] = connect(store, &ChatStore::turnAppended, this, [this](int row) {
        beginInsertRows({}, row, row);
        rows_ = int(store_->turns().size());
        endInsertRows();
        // The turn before it stops being the last one.
        if (row > 0) emit dataChanged(index(row - 1), index(row - 1), {LiveRole});
    });
    // With no role list, dataChanged tells the view to read every role of the row again.
    connections_[1] = connect(store, &ChatStore::turnUpdated, this,
                              [this](int row) { emit dataChanged(index(row), index(row)); });
    connections_[2] = connect(store, &ChatStore::turnsReset, this, [this] {
        beginResetModel();
        rows_ = int(store_->turns().size());
        endResetModel();
    });
    connections_[3] = connect(store, &ChatStore::taskChanged, this, &TurnListModel::liveChanged);
    // The guarded pointer clears itself when the store dies, but the row count does not; this
    // reset brings it to zero and tells the view.
    connections_[4] = connect(store, &QObject::destroyed, this, [this] { setStore(nullptr); });
}

// Whether an answer is running is a state of the whole store, and only the last row's live role
// depends on it, so that row alone is announced.
void TurnListModel::liveChanged() {
    if (rows_ > 0) emit dataChanged(index(rows_ - 1), index(rows_ - 1), {LiveRole});
}

int TurnListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

QVariant TurnListModel::data(const QModelIndex& index, int role) const {
    // Checked against the store's present size rather than rows_, since the index below goes
    // straight into its turns.
    if (!store_ || !index.isValid() || index.row() >= int(store_->turns().size())) return {};
    const auto& turns = store_->turns();
    const Turn& turn = turns[size_t(index.row())];
    switch (role) {
        case TurnIdRole: return QString::fromStdString(turn.id);
        case QuestionRole: return QString::fromStdString(turn.question);
        case AnswerRole: return QString::fromStdString(turn.text);
        // Only the last turn streams, and only while the store holds a task.
        case LiveRole: return store_->answering() && turn.id == turns.back().id;
        case FinishedRole: return turn.finished;
        case FailureRole: return turn.failure ? QString::fromStdString(*turn.failure) : QString();
        default: return {};
    }
}

QHash<int, QByteArray> TurnListModel::roleNames() const {
    return {{TurnIdRole, "turnId"}, {QuestionRole, "question"}, {AnswerRole, "answer"},
            {LiveRole, "live"},     {FinishedRole, "finished"}, {FailureRole, "failure"}};
}

// --- ConversationPresenter -------------------------------------------------------

ConversationPresenter::ConversationPresenter(QObject* parent) : QObject(parent) {}

void ConversationPresenter::setStore(ChatStore* store) {
    if (store_ == store) return;
    for (auto& c : connections_) disconnect(c);
    connections_.clear();
    store_ = store;
    // The model and the remembered values are brought up to date before any signal goes out, so a
    // binding that reads back at once finds the new store's state.
    turns_.setStore(store);
    // Starting from the text already there keeps the first update from firing followAnswer when
    // nothing in the text has changed.
    lastText_ = lastText(store);
    shownStage_ = store ? store->stage() : std::nullopt;
    if (store) {
        connections_.push_back(connect(store, &ChatStore::engineChanged, this, &ConversationPresenter::engineChanged));
        connections_.push_back(connect(store, &ChatStore::turnsChanged, this, &ConversationPresenter::turnsUpdated));
        connections_.push_back(connect(store, &ChatStore::stageChanged, this, &ConversationPresenter::stageUpdated));
        connections_.push_back(
            connect(store, &ChatStore::selectedTurnIDChanged, this, &ConversationPresenter::selectionChanged));
    }
    // Every property here derives from the store, so a swap, even to null, announces all of them.
    emit storeChanged();
    emit engineChanged();
    emit turnsChanged();
    emit stageChanged();
    emit selectionChanged();
}

// Fires followAnswer only on a real change of the last text: from "A" to "A b" it fires, while an
// update that leaves the text equal does not. When the turns are emptied the remembered text
// becomes nullopt and nothing fires, as there is no answer to follow.
void ConversationPresenter::turnsUpdated() {
    emit turnsChanged();
    // The selected question is read out of the turns, so it can change while the selected id stays
    // the same.
    emit selectionChanged();
    auto text = lastText(store_);
    if (text == lastText_) return;
    lastText_ = std::move(text);
    if (lastText_) emit followAnswer();
}

void ConversationPresenter::stageUpdated() {
    // A cleared stage leaves the remembered one in place; statusShown asks the store instead and
    // turns false at once.
    if (store_ && store_->stage()) shownStage_ = store_->stage();
    emit stageChanged();
}

bool ConversationPresenter::previewBannerShown() const { return store_ && store_->enginePreview(); }

bool ConversationPresenter::emptyStateShown() const { return !store_ || store_->turns().empty(); }

QString ConversationPresenter::conversationTitle() const {
    return QString::fromStdString(window::conversationTitle(store_ ? store_->turns() : std::vector<Turn>{}));
}

QStringList ConversationPresenter::examples() const {
    QStringList out;
    for (auto e : window::exampleQuestions) out << qs(e);
    return out;
}

QString ConversationPresenter::selectedQuestion() const {
    const Turn* turn = store_ ? store_->selectedTurn() : nullptr;
    return turn ? QString::fromStdString(turn->question) : QString();
}

bool ConversationPresenter::statusShown() const { return store_ && store_->stage().has_value(); }

QString ConversationPresenter::stageKind() const {
    // statusShown also guards the dereference: it is true only with a store that has a stage.
    return statusShown() ? qs(store_->stage()->stage.raw()) : QString();
}

QString ConversationPresenter::statusLabel() const {
    return shownStage_ ? qs(shownStage_->stage.name()) : QString();
}

QString ConversationPresenter::statusText() const {
    return shownStage_ ? QString::fromStdString(shownStage_->text) : QString();
}

QString ConversationPresenter::statusOrb() const {
    return shownStage_ ? qs(window::orbState(shownStage_->stage)) : QString();
}

QString ConversationPresenter::statusAccessibleName() const {
    // Follows statusShown, so the name empties as soon as the stage ends although the label and
    // text are kept.
    return statusShown() ? statusLabel() + u' ' + statusText() : QString();
}

void ConversationPresenter::fill(const QString& text) {
    if (store_) store_->setDraftText(text);
}

void ConversationPresenter::showRecord(const QString& turnId) {
    if (!store_) return;
    // Selected before the inspector is shown, so it opens on this turn and not on the one selected
    // earlier.
    store_->setSelectedTurnIDText(turnId);
    store_->setInspectorShown(true);
}

}  // namespace ovrane::app
