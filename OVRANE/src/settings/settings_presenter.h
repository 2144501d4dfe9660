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
#include <QtCore/QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "engine_services.h"
#include "update_checker.h"

#include <optional>
#include <string>
#include <vector>

namespace ovrane::app {

class SettingsPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Inputs: each folder setting's text and the folder it resolves to (empty: none).
    Q_PROPERTY(QString modelSetting MEMBER modelSetting_ NOTIFY foldersChanged)
    Q_PROPERTY(QString modelResolved MEMBER modelResolved_ NOTIFY foldersChanged)
    Q_PROPERTY(QString knowledgeSetting MEMBER knowledgeSetting_ NOTIFY foldersChanged)
    Q_PROPERTY(QString knowledgeResolved MEMBER knowledgeResolved_ NOTIFY foldersChanged)
    Q_PROPERTY(bool embedderFound MEMBER embedderFound_ NOTIFY foldersChanged)
    // The knowledge base open for the resolved folder ({built, chunkCount,
    // hasVectors}, as OvraneApp::openKnowledgeBase gives it), {} when none.
    Q_PROPERTY(QVariantMap openBase MEMBER openBase_ NOTIFY foldersChanged)
    Q_PROPERTY(QString modelValue READ modelValue NOTIFY foldersChanged)
    Q_PROPERTY(QString modelNote READ modelNote NOTIFY foldersChanged)
    Q_PROPERTY(QString knowledgeValue READ knowledgeValue NOTIFY foldersChanged)
    Q_PROPERTY(QStringList knowledgeNotes READ knowledgeNotes NOTIFY foldersChanged)
    Q_PROPERTY(QString versionLine READ versionLine CONSTANT)
    // The process's update checker, for the update row.
    Q_PROPERTY(ovrane::app::UpdateChecker* updates READ updates CONSTANT)

public:
    using OpenBase = OpenKnowledgeBase;

    explicit SettingsPresenter(QObject* parent = nullptr) : QObject(parent) {}

    // The folder row's value: the resolved folder, else the setting, else "찾지 못했어요".
    static std::string folderValue(const std::optional<std::string>& resolved, const std::string& setting);
    static std::string modelNoteFor(const std::optional<std::string>& resolved);
    static std::vector<std::string> knowledgeNotesFor(const std::optional<std::string>& resolved,
                                                      const std::optional<OpenBase>& base, bool embedderFound);
    // "버전 " and the version, or "-" when the program has none.
    static std::string versionLineFor(const std::string& version);

    QString modelValue() const;
    QString modelNote() const;
    QString knowledgeValue() const;
    QStringList knowledgeNotes() const;
    QString versionLine() const;
    UpdateChecker* updates() const { return &UpdateChecker::shared(); }

signals:
    void foldersChanged();

private:
    QString modelSetting_, modelResolved_, knowledgeSetting_, knowledgeResolved_;
    bool embedderFound_ = false;
    QVariantMap openBase_;
};

}  // namespace ovrane::app
