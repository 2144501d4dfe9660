// The question composer's state over the store: the placeholder for the
// workspace, whether send is possible or the stop button shows, the height of
// the text area, and what Return does. The view keeps only focus.
//
// Threads: main thread only, like the store.
#pragma once

#include "chat_store.h"

#include <QtCore/QPointer>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace ovrane::app {

class ComposerPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ovrane::app::ChatStore* store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY workspaceChanged)
    Q_PROPERTY(bool placeholderShown READ placeholderShown NOTIFY draftChanged)
    Q_PROPERTY(bool sendEnabled READ sendEnabled NOTIFY draftChanged)
    Q_PROPERTY(bool stopShown READ stopShown NOTIFY taskChanged)
    Q_PROPERTY(bool chipsShown READ chipsShown NOTIFY workspaceChanged)
    Q_PROPERTY(qreal height READ height NOTIFY heightChanged)
    Q_PROPERTY(qreal frameHeight READ frameHeight NOTIFY heightChanged)

public:
    explicit ComposerPresenter(QObject* parent = nullptr);

    ChatStore* store() const { return store_; }
    void setStore(ChatStore* store);

    QString placeholder() const;
    bool placeholderShown() const;
    bool sendEnabled() const;
    bool stopShown() const;
    bool chipsShown() const;
    qreal height() const { return height_; }
    qreal frameHeight() const;

    // Return in the text: true when it was taken as "send" (the store sends
    // or refuses); false when the view inserts a line break (Shift held).
    Q_INVOKABLE bool returnPressed(int modifiers);
    Q_INVOKABLE void send();
    Q_INVOKABLE void stop();
    // The text's used height after a layout.
    Q_INVOKABLE void measured(qreal used);

signals:
    void storeChanged();
    void workspaceChanged();
    void draftChanged();
    void taskChanged();
    void heightChanged();

private:
    QPointer<ChatStore> store_;
    qreal height_;
    std::vector<QMetaObject::Connection> connections_;
};

}  // namespace ovrane::app
