/*
 * Feeds the views: takes a copy of a turn from the ChatStore, turns it into Qt values with the
 * answer rules and signals the change. A store signal runs `reload`, which looks up the turn and
 * hands it to `setTurn`; in TurnPresenter that also brings the parts model up to date before
 * `changed` goes out. The getters for turn data compute from the copy on each call, so between
 * signals they do not depend on the store. CopyGuard holds no turn: it reads the settings and
 * judges the map built by `badgeMap`, whose "kind" entry links the two.
 */
#include "answer/turn_presenter.h"

#include "answer/answer_rules.h"
#include "core/workspace_labels.h"

#include "ovrane/kit/answer/safeguards.h"

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

namespace ovrane::app {

namespace {

// The length is passed along, so the view need not end in a NUL.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The map carries everything a view needs about one verdict, the guard's text included.
// CopyGuard::asks reads "kind" back out of it, so that key and its values must stay in step with
// it.
QVariantMap badgeMap(const VerifyResult& r) {
    auto b = answer::badge(r);
    return {{"kind", q(answer::verdictKindName(r.kind()))},
            {"label", q(b.label)},
            {"spoken", q(b.spoken)},
            {"symbol", q(b.symbol)},
            {"tone", q(b.tone)},
            {"filled", b.filled},
            {"bordered", b.bordered},
            {"dashed", b.dashed},
            {"guardReason", q(answer::guardReason(r))}};
}

}  // namespace

// --- AnswerPartsModel ---------------------------------------------------------

void AnswerPartsModel::update(const Turn& turn, const std::vector<AnswerPart>& parts) {
    // The new rows are built in full first and then compared with the old ones, so that views hear
    // only about rows that differ. While an answer grows at its end, the earlier rows usually
    // compare equal and raise no signal.
    std::vector<Row> rows;
    rows.reserve(parts.size());
    for (const auto& p : parts) {
        Row row{p, std::nullopt, std::nullopt};
        if (auto c = p.as<AnswerPart::Code>()) {
            // The verdict is part of the row, so one that arrives after the text is complete still
            // makes the row differ and reach the view.
            row.result = answer::blockResult(turn, c->text);
            row.failure = answer::failureMessage(turn, row.result);
        }
        rows.push_back(std::move(row));
    }
    const size_t common = std::min(rows.size(), rows_.size());
    for (size_t i = 0; i < common; ++i) {
        if (rows[i] == rows_[i]) continue;
        rows_[i] = std::move(rows[i]);
        auto at = index(static_cast<int>(i));
        // No roles are listed, which tells views that any role of the row may have changed.
        emit dataChanged(at, at);
    }
    if (rows.size() > rows_.size()) {
        // Qt requires the range, last row included, to be announced before the rows change. Going
        // from 2 rows to 4 announces 2 to 3; below, going from 4 to 1 announces the removal of 1
        // to 3.
        beginInsertRows({}, static_cast<int>(rows_.size()), static_cast<int>(rows.size()) - 1);
        for (size_t i = common; i < rows.size(); ++i) rows_.push_back(std::move(rows[i]));
        endInsertRows();
    } else if (rows.size() < rows_.size()) {
        beginRemoveRows({}, static_cast<int>(rows.size()), static_cast<int>(rows_.size()) - 1);
        // This only shrinks, so the fill value is never used; passing it spares Row a default
        // constructor. `front()` exists because the old list is longer than the new one.
        rows_.resize(rows.size(), rows_.front());
        endRemoveRows();
    }
}

int AnswerPartsModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: the rows hang under the invalid root index, and a row has no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant AnswerPartsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const Row& row = rows_[static_cast<size_t>(index.row())];
    const auto* prose = row.part.as<AnswerPart::Prose>();
    const auto* code = row.part.as<AnswerPart::Code>();
    switch (role) {
    // A part that is not prose is reported as code.
    case KindRole: return prose ? QStringLiteral("prose") : QStringLiteral("code");
    case ParagraphsRole: {
        QStringList out;
        // Parsed anew on each request; nothing is cached in the row.
        if (prose)
            for (const auto& p : answer::paragraphs(prose->text)) out << q(answer::inlineHtml(p));
        return out;
    }
    case LanguageRole: return code ? q(code->language) : QString();
    case CodeRole: return code ? q(code->text) : QString();
    // Without a verdict the map is empty and so has no "kind", which CopyGuard::asks takes as
    // unverified. A missing failure below is an invalid QVariant instead of an empty string.
    case ResultRole: return row.result ? badgeMap(*row.result) : QVariantMap();
    case FailureRole: return row.failure ? QVariant(q(*row.failure)) : QVariant();
    }
    return {};
}

QHash<int, QByteArray> AnswerPartsModel::roleNames() const {
    return {{KindRole, "kind"}, {ParagraphsRole, "paragraphs"}, {LanguageRole, "language"},
            {CodeRole, "code"}, {ResultRole, "result"},         {FailureRole, "failure"}};
}

// --- TurnPresenter ------------------------------------------------------------

TurnPresenter::TurnPresenter(QObject* parent) : QObject(parent), parts_(this) {}

void TurnPresenter::setStore(ChatStore* store) {
    if (store_ == store) return;
    // Without this the former store would go on triggering reloads. On the first call the
    // connection is still empty, and disconnecting it does nothing.
    disconnect(connection_);
    store_ = store;
    if (store) connection_ = connect(store, &ChatStore::turnsChanged, this, &TurnPresenter::reload);
    emit storeChanged();
    reload();
}

// Shares `storeChanged` with `setStore`, so a listener cannot tell from the signal which of the
// two changed.
void TurnPresenter::setTurnId(const QString& id) {
    if (turnId_ == id) return;
    turnId_ = id;
    emit storeChanged();
    reload();
}

// With no store, or no turn of this id in it, nothing is touched and the turn shown last stays,
// without a `changed` signal.
void TurnPresenter::reload() {
    if (!store_) return;
    const std::string id = turnId_.toStdString();
    for (const auto& t : store_->turns())
        if (t.id == id) return setTurn(t);
}

void TurnPresenter::setTurn(const Turn& turn) {
    turn_ = turn;
    // Runs even when the text is the same, because the verdicts in the rows also depend on the
    // rest of the turn. The model is brought up to date before `changed`, so listeners find the
    // rows and the getters in agreement.
    parts_.update(turn_, splitter_.update(turn_.text));
    emit changed();
}

// Swaps the text alone and keeps the verdict, sources and flags, so code blocks are matched
// against the existing results again. The next reload that finds the turn puts the store's text
// back.
void TurnPresenter::showText(const QString& text) {
    Turn t = turn_;
    t.text = text.toStdString();
    setTurn(t);
}

QString TurnPresenter::question() const { return q(turn_.question); }
QString TurnPresenter::crisisMessage() const { return q(Safeguards::crisisMessage); }
QString TurnPresenter::crisisSpoken() const { return q(Safeguards::crisisSpokenMessage()); }

QVariantList TurnPresenter::workspace() const {
    QVariantList out;
    for (const auto& w : turn_.workspace) out << workspaceNameMap(w);
    return out;
}

QString TurnPresenter::workspaceAccessibleName() const {
    return QString::fromStdString(window::questionLineLabel(turn_.workspace));
}

QString TurnPresenter::chip() const { return q(answer::metaChip(turn_)); }
// An absent value becomes an empty string here and in the getters for the end note and the
// receipt, so a view tests for emptiness.
QString TurnPresenter::seconds() const {
    auto s = answer::metaSeconds(turn_);
    return s ? q(*s) : QString();
}
QString TurnPresenter::endNote() const {
    auto n = answer::endNote(turn_);
    return n ? q(n->text) : QString();
}
bool TurnPresenter::endNoteFailure() const {
    auto n = answer::endNote(turn_);
    return n && n->failure;
}
QString TurnPresenter::receipt() const {
    auto r = answer::receiptText(turn_);
    return r ? q(*r) : QString();
}

// --- CopyGuard ------------------------------------------------------------------

CopyGuard::CopyGuard(QObject* parent)
    : QObject(parent),
      settings_(std::make_unique<AppSettings>()) {}

bool CopyGuard::off() const { return settings_->copyGuardOff(); }

// The value is stored and synced before the signal, so a listener that calls `off()` in response
// reads the new state.
void CopyGuard::setOff(bool off) {
    if (off == this->off()) return;
    settings_->setCopyGuardOff(off);
    settings_->sync();
    emit offChanged();
}

// Expects the map from `badgeMap`. A missing "kind" means no verdict and asks, while a kind not
// named here does not ask.
bool CopyGuard::asks(const QVariantMap& result) const {
    if (off()) return false;
    const QString kind = result.value("kind").toString();
    return kind.isEmpty() || kind == "failed" || kind == "notVerified" || kind == "stopped";
}

// Copies without consulting `asks`; the question is up to the caller.
void CopyGuard::copy(const QString& code) const {
    if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(code);
}

QString CopyGuard::clipboardText() const {
    auto* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text() : QString();
}

QVariantList CopyGuard::rows(const QString& code, bool expanded) const {
    auto lines = answer::codeLines(code.toStdString());
    // A block of 25 lines gives 20 rows while collapsed and 25 when expanded. `lineCount` reports
    // 25 either way, so a view can tell that lines are hidden.
    const size_t shown = expanded ? lines.size() : std::min(lines.size(), answer::collapsedLines);
    QVariantList out;
    for (size_t i = 0; i < shown; ++i)
        out << QVariantMap{{"number", static_cast<int>(i + 1)},
                           {"text", lines[i].empty() ? QStringLiteral(" ") : q(lines[i])},
                           {"comment", answer::isCommentLine(lines[i])}};
    return out;
}

int CopyGuard::lineCount(const QString& code) const {
    return static_cast<int>(answer::codeLines(code.toStdString()).size());
}

// --- InspectorPresenter -------------------------------------------------------------

void InspectorPresenter::setStore(ChatStore* store) {
    if (store_ == store) return;
    // The connections are dropped and the list emptied before new ones are added, so each store
    // signal runs `reload` once.
    for (auto& c : connections_) disconnect(c);
    connections_.clear();
    store_ = store;
    if (store) {
        connections_.push_back(connect(store, &ChatStore::turnsChanged, this, &InspectorPresenter::reload));
        connections_.push_back(connect(store, &ChatStore::selectedTurnIDChanged, this, &InspectorPresenter::reload));
    }
    emit storeChanged();
    reload();
}

void InspectorPresenter::reload() {
    if (!store_) return;
    const Turn* t = store_->selectedTurn();
    // Having no selected turn clears the copy and empties the panel, whereas having no store
    // returns above and leaves the copy as it was.
    setTurn(t ? std::optional<Turn>(*t) : std::nullopt);
}

void InspectorPresenter::setTurn(const std::optional<Turn>& turn) {
    turn_ = turn;
    emit changed();
}

// No turn and a turn without a verdict both give an empty string.
QString InspectorPresenter::note() const {
    if (!turn_) return {};
    auto n = answer::inspectorNote(turn_->verify);
    return n ? q(*n) : QString();
}

QVariantList InspectorPresenter::steps() const {
    QVariantList out;
    if (!turn_) return out;
    for (const auto& s : turn_->steps) {
        QVariantList diff;
        for (const auto& d : s.diff)
            diff << QVariantMap{{"kind", q(answer::diffKindName(d.kind))},
                                {"text", q(answer::diffRowText(d))},
                                {"spoken", q(answer::diffRowSpoken(d))}};
        QVariantMap step{{"id", static_cast<qlonglong>(s.id)},
                         {"title", q(s.title)},
                         {"kind", q(answer::stepKindName(s.kind))},
                         {"diff", diff}};
        // The key is left out when a step has no detail, so a view must allow for its absence.
        if (s.detail) step.insert("detail", q(answer::headLines(*s.detail, answer::stepDetailLines)));
        out << step;
    }
    return out;
}

QVariantList InspectorPresenter::sources() const {
    QVariantList out;
    if (!turn_) return out;
    for (const auto& s : turn_->sources) out << QVariantMap{{"title", q(s.title)}, {"detail", q(s.detail)}};
    return out;
}

}  // namespace ovrane::app
