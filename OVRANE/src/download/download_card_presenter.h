// The download card's face for QML: follows one content installer (the
// process's by default) and the two folder settings the host passes, keeps the
// model size the user picked, and recomputes the card at every change of the
// installer's state or revision. Notifies only when something shown changed.
//
// Threads: main thread only.
#pragma once

#include "core/content_installer_model.h"
#include "download/download_card.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

namespace ovrane::app {

class DownloadCardPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Inputs.
    Q_PROPERTY(ovrane::app::ContentInstallerModel* installer READ installer WRITE setInstaller NOTIFY installerChanged)
    // "card" (the prepare page) or "form" (the settings window).
    Q_PROPERTY(QString style READ style WRITE setStyle NOTIFY styleChanged)
    Q_PROPERTY(QString modelFolder READ modelFolder WRITE setModelFolder NOTIFY modelFolderChanged)
    Q_PROPERTY(QString knowledgeFolder READ knowledgeFolder WRITE setKnowledgeFolder NOTIFY knowledgeFolderChanged)
    // The model size to download; starts as this computer's own.
    Q_PROPERTY(QString tier READ tier WRITE setTier NOTIFY tierChanged)
    // What is shown.
    Q_PROPERTY(QString block READ block NOTIFY changed)  // "none", "progress", "done", "offer"
    Q_PROPERTY(bool showTitle READ showTitle NOTIFY changed)
    Q_PROPERTY(double fraction READ fraction NOTIFY changed)
    Q_PROPERTY(QString percentText READ percentText NOTIFY changed)
    Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
    Q_PROPERTY(QString sizesText READ sizesText NOTIFY changed)
    Q_PROPERTY(bool showPicker READ showPicker NOTIFY changed)
    Q_PROPERTY(bool pickerEnabled READ pickerEnabled NOTIFY changed)
    Q_PROPERTY(QVariantList pickerRows READ pickerRows NOTIFY changed)  // {tier, text}
    Q_PROPERTY(QString description READ description NOTIFY changed)
    Q_PROPERTY(bool hasFailure READ hasFailure NOTIFY changed)
    Q_PROPERTY(QString failure READ failure NOTIFY changed)
    Q_PROPERTY(QString buttonLabel READ buttonLabel NOTIFY changed)
    Q_PROPERTY(bool buttonEnabled READ buttonEnabled NOTIFY changed)
    Q_PROPERTY(QString footer READ footer NOTIFY changed)

public:
    explicit DownloadCardPresenter(QObject* parent = nullptr);

    ContentInstallerModel* installer() const { return installer_; }
    void setInstaller(ContentInstallerModel* installer);
    QString style() const;
    void setStyle(const QString& style);
    QString modelFolder() const { return modelFolder_; }
    void setModelFolder(const QString& folder);
    QString knowledgeFolder() const { return knowledgeFolder_; }
    void setKnowledgeFolder(const QString& folder);
    QString tier() const { return tier_; }
    void setTier(const QString& tier);

    const DownloadCard::Face& face() const { return face_; }
    QString block() const;
    bool showTitle() const { return face_.title; }
    double fraction() const { return face_.fraction; }
    QString percentText() const { return QString::fromStdString(face_.percentText); }
    QString progressText() const { return QString::fromStdString(face_.progressText); }
    QString sizesText() const { return QString::fromStdString(face_.sizesText); }
    bool showPicker() const { return face_.picker; }
    bool pickerEnabled() const { return face_.pickerEnabled; }
    QVariantList pickerRows() const;
    QString description() const { return QString::fromStdString(face_.description); }
    bool hasFailure() const { return face_.failure.has_value(); }
    QString failure() const { return QString::fromStdString(face_.failure.value_or(std::string())); }
    QString buttonLabel() const { return QString::fromStdString(face_.buttonLabel); }
    bool buttonEnabled() const { return face_.buttonEnabled; }
    QString footer() const { return QString::fromStdString(face_.footer); }

    // Starts installing the packs of the current drawing.
    Q_INVOKABLE void download();
    // Stops the running install; what was downloaded stays for the next try.
    Q_INVOKABLE void stop();

signals:
    // One per input, so that a binding to one input is not re-read for another.
    void installerChanged();
    void styleChanged();
    void modelFolderChanged();
    void knowledgeFolderChanged();
    void tierChanged();
    void changed();

private:
    void update();

    QPointer<ContentInstallerModel> installer_;
    QMetaObject::Connection connections_[2];
    DownloadCard::Style style_ = DownloadCard::Style::card;
    QString modelFolder_, knowledgeFolder_, tier_;
    std::vector<DownloadCard::Pack> packs_;  // as last drawn
    DownloadCard::Face face_;
};

}  // namespace ovrane::app
