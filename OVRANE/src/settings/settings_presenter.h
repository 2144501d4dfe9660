// The settings window's texts. The folder rows, their notes and the version
// line are computed from the stored setting and what the application resolved
// it to, so the window shows the same folder the answer engine uses. The
// settings themselves have their owners (AppSettings, CopyGuard, the theme).
//
// Threads: main thread only.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtCore/QVariantList>
#include <QtCore/QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "core/content_installer_model.h"
#include "core/engine_services.h"
#include "firstrun/folder_checks.h"
#include "update_checker.h"

#include <QtCore/QPointer>

#include <optional>
#include <string>
#include <vector>

namespace ovrane::app {

class SettingsPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Inputs: each folder setting's text and the folder it resolves to (empty:
    // none). Each has its own signal: the view binds some inputs from others
    // (the resolved folder from the setting), so a shared one would loop.
    Q_PROPERTY(QString modelSetting MEMBER modelSetting_ NOTIFY modelSettingChanged)
    Q_PROPERTY(QString modelResolved MEMBER modelResolved_ NOTIFY modelResolvedChanged)
    Q_PROPERTY(QString knowledgeSetting MEMBER knowledgeSetting_ NOTIFY knowledgeSettingChanged)
    Q_PROPERTY(QString knowledgeResolved MEMBER knowledgeResolved_ NOTIFY knowledgeResolvedChanged)
    Q_PROPERTY(bool embedderFound MEMBER embedderFound_ NOTIFY embedderFoundChanged)
    // The knowledge base open for the resolved folder ({built, chunkCount,
    // hasVectors}, as OvraneApp::openKnowledgeBase gives it), {} when none.
    Q_PROPERTY(QVariantMap openBase MEMBER openBase_ NOTIFY openBaseChanged)
    // Texts derived from the inputs, announced after any input changes.
    Q_PROPERTY(QString modelValue READ modelValue NOTIFY foldersChanged)
    Q_PROPERTY(QString modelNote READ modelNote NOTIFY foldersChanged)
    Q_PROPERTY(QString knowledgeValue READ knowledgeValue NOTIFY foldersChanged)
    Q_PROPERTY(QStringList knowledgeNotes READ knowledgeNotes NOTIFY foldersChanged)
    Q_PROPERTY(QString versionLine READ versionLine CONSTANT)
    // The verification tools' rows, in their fixed order: each {name, title}.
    Q_PROPERTY(QVariantList toolRows READ toolRows CONSTANT)
    // The content installer the download section follows (the process's in the window).
    Q_PROPERTY(ovrane::app::ContentInstallerModel* installer READ installer WRITE setInstaller NOTIFY installerChanged)
    // "이 컴퓨터에 필요한 모델과 지식베이스가 모두 있어요." shows: no pack is
    // missing for this computer's model size, no download runs, and the model
    // and knowledge folders both resolve (without a catalog, or with one that
    // lists nothing, no pack is missing although nothing may be there).
    Q_PROPERTY(bool allContentPresent READ allContentPresent NOTIFY contentChanged)
    // The process's update checker, for the update row.
    Q_PROPERTY(ovrane::app::UpdateChecker* updates READ updates CONSTANT)

public:
    using OpenBase = OpenKnowledgeBase;

    explicit SettingsPresenter(QObject* parent = nullptr);

    // The checks of resolved folders that the notes report (the program sets
    // FolderChecks::shared() once before the first window); unset: none.
    static void setFolderChecks(FolderChecks* checks);

    // The folder row's value: the resolved folder, else the setting, else "찾지 못했어요".
    static std::string folderValue(const std::optional<std::string>& resolved, const std::string& setting);
    // `downloadOffered`: the download section below offers a model;
    // `problem`: what the model host's check says of the resolved folder.
    static std::string modelNoteFor(const std::optional<std::string>& resolved, bool downloadOffered,
                                    const std::optional<std::string>& problem = std::nullopt);
    static std::vector<std::string> knowledgeNotesFor(const std::optional<std::string>& resolved,
                                                      const std::optional<OpenBase>& base, bool embedderFound);
    // "버전 " and the version, or "-" when the program has none.
    static std::string versionLineFor(const std::string& version);

    // A picked folder's address as the path stored in the settings.
    Q_INVOKABLE static QString localPath(const QUrl& url) { return url.toLocalFile(); }

    QString modelValue() const;
    QString modelNote() const;
    QString knowledgeValue() const;
    QStringList knowledgeNotes() const;
    QString versionLine() const;
    static QVariantList toolRows();
    ContentInstallerModel* installer() const { return installer_; }
    void setInstaller(ContentInstallerModel* installer);
    bool allContentPresent() const;
    UpdateChecker* updates() const { return &UpdateChecker::shared(); }

signals:
    void modelSettingChanged();
    void modelResolvedChanged();
    void knowledgeSettingChanged();
    void knowledgeResolvedChanged();
    void embedderFoundChanged();
    void openBaseChanged();
    void foldersChanged();
    void installerChanged();
    void contentChanged();

private:
    std::optional<std::string> modelProblem() const;
    std::optional<std::string> knowledgeProblem() const;

    QString modelSetting_, modelResolved_, knowledgeSetting_, knowledgeResolved_;
    bool embedderFound_ = false;
    QVariantMap openBase_;
    QPointer<ContentInstallerModel> installer_;
    QMetaObject::Connection installerConnections_[2];
};

}  // namespace ovrane::app
