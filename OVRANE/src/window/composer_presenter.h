// The question composer's state over the store: the placeholder for the
// workspace, whether send is possible or the stop button shows, the height of
// the text area, and what Return does. The view keeps only focus.
//
// An input method (Hangul, for one) holds the syllable being composed as
// pre-edit text outside the draft: the placeholder gives way to it, send
// counts it, and every way of sending commits it into the draft first. An
// input method that commits the same syllable again once it is reset (as
// ibus-hangul does, a moment after the send) has that repeat dropped.
//
// Threads: main thread only, like the store.
#pragma once

#include "core/chat_store.h"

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
    // The composer's text item: its pre-edit text is committed before a send.
    Q_PROPERTY(QObject* textItem READ textItem WRITE setTextItem NOTIFY textItemChanged)
    // The text item's pre-edit (composing) text.
    Q_PROPERTY(QString preedit READ preedit WRITE setPreedit NOTIFY draftChanged)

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
    QObject* textItem() const { return textItem_; }
    void setTextItem(QObject* item);
    QString preedit() const { return preedit_; }
    void setPreedit(const QString& preedit);

    // Return in the text: true when it was taken as "send" (the store sends
    // or refuses); false when the view inserts a line break (Shift held).
    Q_INVOKABLE bool returnPressed(int modifiers);
    // Commits the pre-edit text, then sends the draft.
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
    void textItemChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void commitPreedit();

    QPointer<ChatStore> store_;
    QPointer<QObject> textItem_;
    QString preedit_;
    // The syllable a send committed, until the input method repeats it or
    // anything else reaches the text.
    QString sentPreedit_;
    qreal height_;
    std::vector<QMetaObject::Connection> connections_;
};

}  // namespace ovrane::app
