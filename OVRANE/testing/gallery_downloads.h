// A content installer in a chosen state for pictures of the download card:
// "fresh" (nothing installed), "partial" (part of the search model already on disk),
// "downloading", "checking" (a digest under way), "failed", "finished" (nothing
// left) or "finishedWithPacks" (finished, the knowledge pack still missing).
// The packs are a sample catalog's; the data folder is a private temporary one.
#pragma once

#include "core/content_installer_model.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>

#include <memory>

class GalleryDownloads : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString state READ state WRITE setState NOTIFY changed)
    Q_PROPERTY(ovrane::app::ContentInstallerModel* installer READ installer NOTIFY changed)

public:
    GalleryDownloads();
    ~GalleryDownloads() override;
    QString state() const { return state_; }
    void setState(const QString& state);
    ovrane::app::ContentInstallerModel* installer() const { return model_.get(); }

signals:
    void changed();

private:
    QString state_;
    QTemporaryDir data_;
    std::unique_ptr<ovrane::content::ContentInstaller> installer_;
    std::unique_ptr<ovrane::app::ContentInstallerModel> model_;
};
