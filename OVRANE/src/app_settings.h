// The application's stored settings: the model and knowledge folders and
// whether the first-run pages are done (the colour theme, "ovraneTheme" in the
// same file, is the theme controller's). Each reads its key (the
// default when absent), writes through to the settings file and notifies only
// when the value changes, whoever wrote it in this process.
//
// The file is $XDG_CONFIG_HOME/OVRANE/OVRANE.ini (~/.config when unset).
// Threads: main thread only.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QSettings>
#include <QtCore/QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace ovrane::app {

class AppSettings : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application reads its settings once.")
    Q_PROPERTY(QString modelFolder READ modelFolder WRITE setModelFolder NOTIFY modelFolderChanged)
    Q_PROPERTY(QString knowledgeFolder READ knowledgeFolder WRITE setKnowledgeFolder NOTIFY knowledgeFolderChanged)
    Q_PROPERTY(bool firstRunDone READ firstRunDone WRITE setFirstRunDone NOTIFY firstRunDoneChanged)

public:
    static constexpr const char* modelFolderKey = "modelFolder";
    static constexpr const char* knowledgeFolderKey = "knowledgeFolder";
    static constexpr const char* firstRunDoneKey = "firstRunDone";

    // The user's settings file.
    explicit AppSettings(QObject* parent = nullptr);
    // A settings file at `path` (tests).
    explicit AppSettings(const QString& path, QObject* parent = nullptr);

    QString modelFolder() const;
    void setModelFolder(const QString& folder);
    QString knowledgeFolder() const;
    void setKnowledgeFolder(const QString& folder);
    bool firstRunDone() const;
    void setFirstRunDone(bool done);

    // Writes what is pending to the file (before the process leaves).
    void sync();

signals:
    void modelFolderChanged();
    void knowledgeFolderChanged();
    void firstRunDoneChanged();

private:
    bool write(const char* key, const QVariant& value, const QVariant& current);
    std::unique_ptr<QSettings> settings_;
};

}  // namespace ovrane::app
