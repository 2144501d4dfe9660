// The settings window's texts and the settings it writes that no other owner
// keeps (the copy guard). The folder rows, their notes and the version line are
// computed from the stored setting and what the application resolved it to, so
// the window shows the same folder the answer engine uses.
//
// Threads: main thread only.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QSettings>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtQml/qqmlregistration.h>

#include "update_checker.h"

#include <cstdint>
#include <memory>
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
    Q_PROPERTY(QString modelValue READ modelValue NOTIFY foldersChanged)
    Q_PROPERTY(QString modelNote READ modelNote NOTIFY foldersChanged)
    Q_PROPERTY(QString knowledgeValue READ knowledgeValue NOTIFY foldersChanged)
    Q_PROPERTY(QStringList knowledgeNotes READ knowledgeNotes NOTIFY foldersChanged)
    // On while unverified code asks before it is copied ("copyGuardOff" false).
    Q_PROPERTY(bool copyGuard READ copyGuard WRITE setCopyGuard NOTIFY copyGuardChanged)
    Q_PROPERTY(QString versionLine READ versionLine CONSTANT)
    // The process's update checker, for the update row.
    Q_PROPERTY(ovrane::app::UpdateChecker* updates READ updates CONSTANT)

public:
    static constexpr const char* copyGuardOffKey = "copyGuardOff";

    // What an opened knowledge base says of itself.
    struct OpenBase {
        std::string built;
        std::int64_t chunkCount = 0;
        bool hasVectors = false;
    };

    // The user's settings file.
    explicit SettingsPresenter(QObject* parent = nullptr);
    // A settings file at `path` (tests).
    explicit SettingsPresenter(const QString& path, QObject* parent = nullptr);
    ~SettingsPresenter() override;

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
    bool copyGuard() const;
    void setCopyGuard(bool on);
    QString versionLine() const;
    UpdateChecker* updates() const { return &UpdateChecker::shared(); }

    // The opened knowledge base for the notes, when the application has one.
    void setOpenBase(std::optional<OpenBase> base);

signals:
    void foldersChanged();
    void copyGuardChanged();

private:
    std::unique_ptr<QSettings> settings_;
    QString modelSetting_, modelResolved_, knowledgeSetting_, knowledgeResolved_;
    bool embedderFound_ = false;
    std::optional<OpenBase> base_;
};

}  // namespace ovrane::app
