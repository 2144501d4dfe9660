/*
 * Keeps no copy of a setting: each getter reads its key from one QSettings object, with a default,
 * and each setter passes the new value and the getter's current result through write(). That
 * function alone stores, and its return value decides whether the setter emits its signal.
 */
#include "core/app_settings.h"

namespace ovrane::app {

AppSettings::AppSettings(QObject* parent)
    : QObject(parent),
      settings_(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("OVRANE"),
                                            QStringLiteral("OVRANE"))) {}

AppSettings::AppSettings(const QString& path, QObject* parent)
    : QObject(parent), settings_(std::make_unique<QSettings>(path, QSettings::IniFormat)) {}

QString AppSettings::modelFolder() const { return settings_->value(modelFolderKey, QString()).toString(); }

QString AppSettings::knowledgeFolder() const { return settings_->value(knowledgeFolderKey, QString()).toString(); }

bool AppSettings::firstRunDone() const { return settings_->value(firstRunDoneKey, false).toBool(); }

// True only when something was stored. Since `current` comes from a getter, an absent key counts
// as its default: setFirstRunDone(false) on an empty file compares false with false and adds no
// key.
bool AppSettings::write(const char* key, const QVariant& value, const QVariant& current) {
    if (value == current) return false;
    settings_->setValue(key, value);
    return true;
}

void AppSettings::setModelFolder(const QString& folder) {
    if (write(modelFolderKey, folder, modelFolder())) emit modelFolderChanged();
}

void AppSettings::setKnowledgeFolder(const QString& folder) {
    if (write(knowledgeFolderKey, folder, knowledgeFolder())) emit knowledgeFolderChanged();
}

void AppSettings::setFirstRunDone(bool done) {
    if (write(firstRunDoneKey, done, firstRunDone())) emit firstRunDoneChanged();
}

QString AppSettings::theme() const { return settings_->value(themeKey, QString()).toString(); }

void AppSettings::setTheme(const QString& raw) {
    if (write(themeKey, raw, theme())) emit themeChanged();
}

bool AppSettings::copyGuardOff() const { return settings_->value(copyGuardOffKey, false).toBool(); }

void AppSettings::setCopyGuardOff(bool off) {
    if (write(copyGuardOffKey, off, copyGuardOff())) emit copyGuardOffChanged();
}

// QSettings::sync() also loads what other processes wrote to the file; no signal is emitted for
// such values.
void AppSettings::sync() { settings_->sync(); }

}  // namespace ovrane::app
