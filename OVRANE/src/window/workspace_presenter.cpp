/*
 * Turns the chat store's workspace items into maps for the views and passes their edits back to
 * the store. It keeps no copy of the items: each read asks the store, and the store's signals are
 * relayed as the presenter's own so that views read again. Edits go through only while a store is
 * set and it is not answering.
 */
#include "window/workspace_presenter.h"

#include "window/window_rules.h"

#include <QtCore/QFileInfo>

namespace ovrane::app {

namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// A row shows a folder for a folder path ("…/"), else for a path that is a
// folder on disk; anything else, also a path that is gone, shows a file.
bool rowIsFolder(const QUrl& url) {
    // The trailing slash is tested first, so such a path counts as a folder without a look at the
    // disk.
    const QString path = url.toLocalFile();
    return path.endsWith(u'/') || QFileInfo(path).isDir();
}

// The last component of the path, a folder path's trailing "/" aside.
QString lastComponent(const QUrl& url) {
    // QFileInfo gives an empty file name for a path ending in "/", so "/home/src/" is cut to
    // "/home/src" to yield "src". The size test keeps a bare "/" from becoming empty.
    QString path = url.toLocalFile();
    while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
    return QFileInfo(path).fileName();
}

}  // namespace

WorkspacePresenter::WorkspacePresenter(QObject* parent) : QObject(parent) {}

void WorkspacePresenter::setStore(ChatStore* store) {
    if (store_ == store) return;
    for (auto& c : connections_) disconnect(c);
    connections_.clear();
    store_ = store;
    if (store) {
        connections_.push_back(
            connect(store, &ChatStore::workspaceItemsChanged, this, &WorkspacePresenter::itemsChanged));
        connections_.push_back(connect(store, &ChatStore::workspaceNotesChanged, this, &WorkspacePresenter::notesChanged));
        // An engine change is relayed as a notes change, so views read both notes again.
        connections_.push_back(connect(store, &ChatStore::engineChanged, this, &WorkspacePresenter::notesChanged));
        connections_.push_back(connect(store, &ChatStore::taskChanged, this, &WorkspacePresenter::taskChanged));
    }
    // Emitted for a null store too, so views drop the old store's rows and chips.
    emit storeChanged();
    emit itemsChanged();
    emit notesChanged();
    emit taskChanged();
}

// The folder symbol may need a disk lookup for each item, repeated on every read.
QVariantList WorkspacePresenter::rows() const {
    QVariantList out;
    if (!store_) return out;
    for (const QUrl& url : store_->workspaceItems()) {
        const QString title = lastComponent(url);
        out << QVariantMap{{QStringLiteral("url"), url},
                           {QStringLiteral("title"), title},
                           {QStringLiteral("path"), url.toLocalFile()},
                           {QStringLiteral("symbol"), qs(window::itemSymbol(rowIsFolder(url)))},
                           {QStringLiteral("removeLabel"), QString::fromStdString(window::removeLabel(title.toStdString()))}};
    }
    return out;
}

QVariantList WorkspacePresenter::chips() const {
    QVariantList out;
    if (!store_) return out;
    for (const WorkspaceEntry& e : store_->workspaceEntries()) {
        // Unlike a row, a chip takes its label from the store's entry, not from the path, and its
        // remove label matches that.
        QVariantMap chip = workspaceNameMap(e.name);
        chip.insert(QStringLiteral("url"), e.url);
        chip.insert(QStringLiteral("path"), e.url.toLocalFile());
        chip.insert(QStringLiteral("removeLabel"), QString::fromStdString(window::removeLabel(e.name.label)));
        out << chip;
    }
    return out;
}

bool WorkspacePresenter::unsupportedShown() const { return store_ && store_->workspaceUnsupported(); }

bool WorkspacePresenter::readingOffShown() const { return store_ && store_->workspaceReadingOff(); }

bool WorkspacePresenter::controlsEnabled() const { return store_ && !store_->answering(); }

void WorkspacePresenter::add(const QList<QUrl>& urls) {
    if (controlsEnabled()) store_->addWorkspaceItems(urls);
}

void WorkspacePresenter::remove(const QUrl& url) {
    if (controlsEnabled()) store_->removeWorkspaceItem(url);
}

bool WorkspacePresenter::drop(const QList<QUrl>& urls) {
    // Checked here rather than through add(), because the caller needs to learn of a refusal. True
    // means that a list with at least one address was handed to the store, not that the store kept
    // any of it.
    if (!controlsEnabled()) return false;
    store_->addWorkspaceItems(urls);
    return !urls.isEmpty();
}

}  // namespace ovrane::app
