#include "window/composer_presenter.h"

#include "window/window_rules.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QGuiApplication>
#include <QtGui/QInputMethod>
#include <QtGui/QInputMethodEvent>

namespace ovrane::app {

ComposerPresenter::ComposerPresenter(QObject* parent) : QObject(parent), height_(window::composerMinHeight) {}

void ComposerPresenter::setStore(ChatStore* store) {
    if (store_ == store) return;
    for (auto& c : connections_) disconnect(c);
    connections_.clear();
    store_ = store;
    if (store) {
        connections_.push_back(connect(store, &ChatStore::draftChanged, this, &ComposerPresenter::draftChanged));
        connections_.push_back(connect(store, &ChatStore::taskChanged, this, &ComposerPresenter::taskChanged));
        connections_.push_back(
            connect(store, &ChatStore::workspaceItemsChanged, this, &ComposerPresenter::workspaceChanged));
    }
    emit storeChanged();
    emit workspaceChanged();
    emit draftChanged();
    emit taskChanged();
}

QString ComposerPresenter::placeholder() const {
    return QString::fromStdString(window::placeholder(store_ ? store_->workspaceNames() : std::vector<WorkspaceName>{}));
}

bool ComposerPresenter::placeholderShown() const { return preedit_.isEmpty() && (!store_ || store_->draft().empty()); }

bool ComposerPresenter::sendEnabled() const {
    return store_ && window::canSend(store_->draft() + preedit_.toStdString());
}

void ComposerPresenter::setTextItem(QObject* item) {
    if (textItem_ == item) return;
    if (textItem_) textItem_->removeEventFilter(this);
    textItem_ = item;
    sentPreedit_.clear();
    if (item) item->installEventFilter(this);
    emit textItemChanged();
}

void ComposerPresenter::setPreedit(const QString& preedit) {
    if (preedit_ == preedit) return;
    preedit_ = preedit;
    emit draftChanged();
}

// The platform's input method commits its own pre-edit (and forgets it); when
// none does, the text item is handed the same commit an input method would send.
// Either way the input method is reset, and one that flushes on a reset sends
// the syllable once more after the question has gone: eventFilter drops it.
void ComposerPresenter::commitPreedit() {
    if (!textItem_) return;
    const QString composing = textItem_->property("preeditText").toString();
    if (composing.isEmpty()) return;
    sentPreedit_.clear();
    QGuiApplication::inputMethod()->commit();
    const QString left = textItem_->property("preeditText").toString();
    if (!left.isEmpty()) {
        QInputMethodEvent commit;
        commit.setCommitString(left);
        QCoreApplication::sendEvent(textItem_, &commit);
    }
    sentPreedit_ = composing;
}

// An input method event that only clears the pre-edit (the flush before the
// repeat) leaves the watch on; the repeat itself is swallowed; any other text
// or key ends the watch, so nothing the user types afterwards is lost.
bool ComposerPresenter::eventFilter(QObject* watched, QEvent* event) {
    if (sentPreedit_.isEmpty() || watched != textItem_) return false;
    switch (event->type()) {
    case QEvent::InputMethod: {
        const auto* im = static_cast<const QInputMethodEvent*>(event);
        if (im->commitString().isEmpty() && im->preeditString().isEmpty()) return false;
        const bool repeat =
            im->commitString() == sentPreedit_ && im->preeditString().isEmpty() && im->replacementLength() == 0;
        sentPreedit_.clear();
        return repeat;
    }
    case QEvent::KeyPress:
    case QEvent::FocusOut:
        sentPreedit_.clear();
        return false;
    default:
        return false;
    }
}

bool ComposerPresenter::stopShown() const { return store_ && store_->answering(); }

bool ComposerPresenter::chipsShown() const { return store_ && !store_->workspaceItems().isEmpty(); }

qreal ComposerPresenter::frameHeight() const { return window::frameHeight(height_); }

bool ComposerPresenter::returnPressed(int modifiers) {
    if (window::returnKey(modifiers & Qt::ShiftModifier) == window::ReturnKey::lineBreak) return false;
    send();
    return true;
}

void ComposerPresenter::send() {
    commitPreedit();
    if (store_) store_->send();
}

void ComposerPresenter::stop() {
    if (store_) store_->cancelAnswer();
}

void ComposerPresenter::measured(qreal used) {
    const qreal next = window::measuredHeight(height_, used);
    if (next == height_) return;
    height_ = next;
    emit heightChanged();
}

}  // namespace ovrane::app
