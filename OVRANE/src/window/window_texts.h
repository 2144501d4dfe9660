// The main window's fixed texts for the views, as the QML singleton
// `WindowTexts`, so that every text comes from one place (window_rules.h).
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtGui/QKeySequence>
#include <QtQml/qqmlregistration.h>

#include "window/window_rules.h"

namespace ovrane::app {

class WindowTexts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
#define OVRANE_WINDOW_TEXT(name, value) \
    Q_PROPERTY(QString name READ name CONSTANT) \
public: \
    static QString name() { return QString::fromUtf8(value.data(), qsizetype(value.size())); } \
private:
    OVRANE_WINDOW_TEXT(emptyTitle, window::emptyTitle)
    OVRANE_WINDOW_TEXT(emptyDescription, window::emptyDescription)
    OVRANE_WINDOW_TEXT(exampleTooltip, window::exampleTooltip)
    OVRANE_WINDOW_TEXT(previewNotice, window::previewNotice)
    OVRANE_WINDOW_TEXT(keyHint, window::keyHint)
    OVRANE_WINDOW_TEXT(workspaceHeader, window::workspaceHeader)
    OVRANE_WINDOW_TEXT(addLabel, window::addLabel)
    OVRANE_WINDOW_TEXT(addTooltip, window::addTooltip)
    OVRANE_WINDOW_TEXT(chipsLabel, window::chipsLabel)
    OVRANE_WINDOW_TEXT(dialogAccept, window::dialogAccept)
    OVRANE_WINDOW_TEXT(dialogMessage, window::dialogMessage)
    OVRANE_WINDOW_TEXT(unsupportedNote, window::unsupportedNote)
    OVRANE_WINDOW_TEXT(readingOffNote, window::readingOffNote)
    OVRANE_WINDOW_TEXT(toolListHeader, window::toolListHeader)
    OVRANE_WINDOW_TEXT(licencesTitle, window::licencesTitle)
    OVRANE_WINDOW_TEXT(licencesNote, window::licencesNote)
    OVRANE_WINDOW_TEXT(newConversationShortcut, window::newConversationShortcut)
    OVRANE_WINDOW_TEXT(recordShortcut, window::recordShortcut)
    OVRANE_WINDOW_TEXT(stopShortcut, window::stopShortcut)
#undef OVRANE_WINDOW_TEXT

public:
    // A shortcut (in the portable form the actions use, "Ctrl+N") as a menu
    // shows it; empty for none.
    Q_INVOKABLE static QString shortcutText(const QVariant& shortcut) {
        return QKeySequence(shortcut.toString()).toString(QKeySequence::NativeText);
    }
};

}  // namespace ovrane::app
