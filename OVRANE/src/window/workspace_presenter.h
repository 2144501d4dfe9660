// The workspace views' state over the store: the sidebar rows and the
// composer's chips (with their symbols, tooltips and accessible names), the
// notices for engines that will not read the items, whether the controls are
// enabled (never while an answer runs), and the add, remove and drop actions.
//
// Threads: main thread only, like the store.
#pragma once

#include "core/chat_store.h"
#include "core/workspace_labels.h"

#include <QtCore/QPointer>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace ovrane::app {

class WorkspacePresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ovrane::app::ChatStore* store READ store WRITE setStore NOTIFY storeChanged)
    // Each {url, title, path, symbol, removeLabel}.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY itemsChanged)
    // Each {url, label, path, symbol, accessibleName, removeLabel}.
    Q_PROPERTY(QVariantList chips READ chips NOTIFY itemsChanged)
    Q_PROPERTY(bool unsupportedShown READ unsupportedShown NOTIFY notesChanged)
    Q_PROPERTY(bool readingOffShown READ readingOffShown NOTIFY notesChanged)
    Q_PROPERTY(bool controlsEnabled READ controlsEnabled NOTIFY taskChanged)

public:
    explicit WorkspacePresenter(QObject* parent = nullptr);

    ChatStore* store() const { return store_; }
    void setStore(ChatStore* store);

    QVariantList rows() const;
    QVariantList chips() const;
    bool unsupportedShown() const;
    bool readingOffShown() const;
    bool controlsEnabled() const;

    // From the file dialogs: the chosen items (none when it was cancelled).
    Q_INVOKABLE void add(const QList<QUrl>& urls);
    Q_INVOKABLE void remove(const QUrl& url);
    // Items dropped on the conversation: refused while an answer runs, else
    // offered to the store; accepted when anything was dropped.
    Q_INVOKABLE bool drop(const QList<QUrl>& urls);

signals:
    void storeChanged();
    void itemsChanged();
    void notesChanged();
    void taskChanged();

private:
    QPointer<ChatStore> store_;
    std::vector<QMetaObject::Connection> connections_;
};

}  // namespace ovrane::app
