// What the turn view shows for one turn of the store, as properties the QML
// view binds to, and the answer's parts as a list model whose rows keep their
// index while the text grows: a code block's view (expanded, copied) survives
// every token. Also the copy guard setting and the clipboard the code blocks use.
//
// Threads: main thread only, like the store.
#pragma once

#include "answer/streaming_parts.h"
#include "core/app_settings.h"
#include "core/chat_store.h"
#include "core/turn.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtCore/QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace ovrane::app {

// One row per answer part, in order.
class AnswerPartsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the turn presenter.")

public:
    enum Role {
        KindRole = Qt::UserRole + 1,  // "prose" or "code"
        ParagraphsRole,               // prose: rich text of each paragraph (escaped)
        LanguageRole,
        CodeRole,
        ResultRole,                   // code: the badge as a map, or an empty map
        FailureRole,                  // code: the failure note's message, or undefined
    };
    explicit AnswerPartsModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    // Brings the rows up to `turn`, changing only the rows that differ.
    void update(const Turn& turn, const std::vector<AnswerPart>& parts);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    struct Row {
        AnswerPart part;
        std::optional<VerifyResult> result;
        std::optional<std::string> failure;
        bool operator==(const Row&) const = default;
    };
    std::vector<Row> rows_;
};

class TurnPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ovrane::app::ChatStore* store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(QString turnId READ turnId WRITE setTurnId NOTIFY storeChanged)
    Q_PROPERTY(QString question READ question NOTIFY changed)
    Q_PROPERTY(bool crisis READ crisis NOTIFY changed)
    Q_PROPERTY(QString crisisMessage READ crisisMessage CONSTANT)
    Q_PROPERTY(QString crisisSpoken READ crisisSpoken CONSTANT)
    // The workspace the question was asked about: each {label, isFolder,
    // symbol, accessibleName}.
    Q_PROPERTY(QVariantList workspace READ workspace NOTIFY changed)
    Q_PROPERTY(QString workspaceAccessibleName READ workspaceAccessibleName NOTIFY changed)
    Q_PROPERTY(QString chip READ chip NOTIFY changed)
    Q_PROPERTY(QString seconds READ seconds NOTIFY changed)
    Q_PROPERTY(QString endNote READ endNote NOTIFY changed)
    Q_PROPERTY(bool endNoteFailure READ endNoteFailure NOTIFY changed)
    Q_PROPERTY(QString receipt READ receipt NOTIFY changed)
    Q_PROPERTY(ovrane::app::AnswerPartsModel* parts READ parts CONSTANT)

public:
    explicit TurnPresenter(QObject* parent = nullptr);

    ChatStore* store() const { return store_; }
    void setStore(ChatStore* store);
    QString turnId() const { return turnId_; }
    void setTurnId(const QString& id);
    // Shows `turn` directly (tests, the benchmark, the gallery).
    void setTurn(const Turn& turn);
    // Shows the current turn with `text` as its answer (tests, the gallery).
    Q_INVOKABLE void showText(const QString& text);

    QString question() const;
    bool crisis() const { return turn_.crisis; }
    QString crisisMessage() const;
    QString crisisSpoken() const;
    QVariantList workspace() const;
    QString workspaceAccessibleName() const;
    QString chip() const;
    QString seconds() const;
    QString endNote() const;
    bool endNoteFailure() const;
    QString receipt() const;
    AnswerPartsModel* parts() { return &parts_; }

signals:
    void storeChanged();
    void changed();

private:
    void reload();

    QPointer<ChatStore> store_;
    QString turnId_;
    Turn turn_;
    answer::StreamingParts splitter_;
    AnswerPartsModel parts_;
    QMetaObject::Connection connection_;
};

// The stored setting "copyGuardOff", one for every code block of the process.
class CopyGuard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool off READ off WRITE setOff NOTIFY offChanged)

public:
    static constexpr const char* key = AppSettings::copyGuardOffKey;
    explicit CopyGuard(QObject* parent = nullptr);
    bool off() const;
    void setOff(bool off);
    // Whether copying code with this badge (see AnswerPartsModel) asks first.
    Q_INVOKABLE bool asks(const QVariantMap& result) const;
    // The whole code to the clipboard as plain text.
    Q_INVOKABLE void copy(const QString& code) const;
    Q_INVOKABLE QString clipboardText() const;
    // The visible rows of a code block: {number, text, comment}.
    Q_INVOKABLE QVariantList rows(const QString& code, bool expanded) const;
    Q_INVOKABLE int lineCount(const QString& code) const;

signals:
    void offChanged();

private:
    std::unique_ptr<AppSettings> settings_;
};

// The inspector pane's content for the store's selected turn.
class InspectorPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ovrane::app::ChatStore* store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(bool hasTurn READ hasTurn NOTIFY changed)
    Q_PROPERTY(QString note READ note NOTIFY changed)
    Q_PROPERTY(QVariantList steps READ steps NOTIFY changed)
    Q_PROPERTY(QVariantList sources READ sources NOTIFY changed)

public:
    explicit InspectorPresenter(QObject* parent = nullptr) : QObject(parent) {}
    ChatStore* store() const { return store_; }
    void setStore(ChatStore* store);
    // Shows `turn` directly (tests, the gallery); none for an empty conversation.
    void setTurn(const std::optional<Turn>& turn);

    bool hasTurn() const { return turn_.has_value(); }
    QString note() const;
    QVariantList steps() const;
    QVariantList sources() const;

signals:
    void storeChanged();
    void changed();

private:
    void reload();
    QPointer<ChatStore> store_;
    std::optional<Turn> turn_;
    std::vector<QMetaObject::Connection> connections_;
};

}  // namespace ovrane::app
