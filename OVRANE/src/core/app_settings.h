// The application's stored settings, every key of the settings file: the model
// and knowledge folders, whether the first-run pages are done, the colour
// theme's raw text (which the theme controller interprets) and whether copying
// unchecked code asks first (the copy guard's). Each reads its key (the default
// when absent), writes through to the settings file and notifies only when the
// value changes through this object. Every object on the same file shares one
// in-process cache, so a value written through one is read by all at once.
//
// The file is $XDG_CONFIG_HOME/OVRANE/OVRANE.ini (~/.config when unset); no
// other code opens it.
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
    static constexpr const char* themeKey = "ovraneTheme";
    static constexpr const char* copyGuardOffKey = "copyGuardOff";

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
    // The stored text as written, known theme or not; empty when absent.
    QString theme() const;
    void setTheme(const QString& raw);
    // Off when absent.
    bool copyGuardOff() const;
    void setCopyGuardOff(bool off);

    // Writes what is pending to the file (before the process leaves).
    void sync();

signals:
    void modelFolderChanged();
    void knowledgeFolderChanged();
    void firstRunDoneChanged();
    void themeChanged();
    void copyGuardOffChanged();

private:
    bool write(const char* key, const QVariant& value, const QVariant& current);
    std::unique_ptr<QSettings> settings_;
};

}  // namespace ovrane::app
