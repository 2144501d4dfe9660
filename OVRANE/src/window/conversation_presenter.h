// What the conversation pane shows for the store's state: the preview notice,
// the empty state or the turns (with the one live turn), the status line of
// the running stage and the sidebar's conversation row; and the pane's two
// writes, filling the draft from an example and opening a turn's record.
// `followAnswer` fires when the last turn's text changes, so the view keeps
// the answer's end in sight while it streams.
//
// Threads: main thread only, like the store.
#pragma once

#include "core/chat_store.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <string>

namespace ovrane::app {

// The turns as a list model, one row per turn, oldest first.
class TurnListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the conversation presenter.")

public:
    enum Role { TurnIdRole = Qt::UserRole + 1, QuestionRole, AnswerRole, LiveRole, FinishedRole, FailureRole };

    explicit TurnListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
    void setStore(ChatStore* store);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    void liveChanged();

    QPointer<ChatStore> store_;
    int rows_ = 0;
    QMetaObject::Connection connections_[5];
};

class ConversationPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ovrane::app::ChatStore* store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(bool previewBannerShown READ previewBannerShown NOTIFY engineChanged)
    Q_PROPERTY(bool emptyStateShown READ emptyStateShown NOTIFY turnsChanged)
    Q_PROPERTY(QString conversationTitle READ conversationTitle NOTIFY turnsChanged)
    Q_PROPERTY(QStringList examples READ examples CONSTANT)
    Q_PROPERTY(ovrane::app::TurnListModel* turns READ turns CONSTANT)
    // The question of the turn the inspector shows.
    Q_PROPERTY(QString selectedQuestion READ selectedQuestion NOTIFY selectionChanged)
    // The status line shows while a stage is set; its label, text and orb
    // keep the last stage's after that, so the line fades out with its text.
    Q_PROPERTY(bool statusShown READ statusShown NOTIFY stageChanged)
    Q_PROPERTY(QString stageKind READ stageKind NOTIFY stageChanged)
    Q_PROPERTY(QString statusLabel READ statusLabel NOTIFY stageChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY stageChanged)
    Q_PROPERTY(QString statusOrb READ statusOrb NOTIFY stageChanged)
    Q_PROPERTY(QString statusAccessibleName READ statusAccessibleName NOTIFY stageChanged)

public:
    explicit ConversationPresenter(QObject* parent = nullptr);

    ChatStore* store() const { return store_; }
    void setStore(ChatStore* store);

    bool previewBannerShown() const;
    bool emptyStateShown() const;
    QString conversationTitle() const;
    QStringList examples() const;
    TurnListModel* turns() { return &turns_; }
    QString selectedQuestion() const;
    bool statusShown() const;
    // The raw stage ("load", ...), empty without one: the key of the bar's animation.
    QString stageKind() const;
    QString statusLabel() const;
    QString statusText() const;
    QString statusOrb() const;
    QString statusAccessibleName() const;

    // An example question replaces the draft; nothing is sent.
    Q_INVOKABLE void fill(const QString& text);
    // Selects the turn and shows the inspector.
    Q_INVOKABLE void showRecord(const QString& turnId);

signals:
    void storeChanged();
    void engineChanged();
    void turnsChanged();
    void stageChanged();
    void selectionChanged();
    // The last turn's text changed (not when the pane is first shown).
    void followAnswer();

private:
    void turnsUpdated();
    void stageUpdated();

    QPointer<ChatStore> store_;
    std::optional<StageStatus> shownStage_;  // the last stage set
    TurnListModel turns_;
    std::optional<std::string> lastText_;
    std::vector<QMetaObject::Connection> connections_;
};

}  // namespace ovrane::app
