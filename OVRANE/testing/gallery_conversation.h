// A conversation store in a chosen state for pictures of the main window:
// "empty", "streaming" (a question whose answer is half written, still
// running), "finished", "inspector" (finished, its record open), "failed"
// (finished, its code block failed its check, a fix step with a diff in the
// record) or "workspace" (a question asked about a folder and a file with a
// long name; its model is missing, so the answer fails). Setting `state` builds the store and waits until it
// shows that state, so the picture taken next is the settled one.
#pragma once

#include "core/chat_store.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>

#include <memory>

class GalleryConversation : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString state READ state WRITE setState NOTIFY changed)
    Q_PROPERTY(ovrane::app::ChatStore* store READ store NOTIFY changed)
    // The last turn's identity; empty without one.
    Q_PROPERTY(QString turnId READ turnId NOTIFY changed)

public:
    QString state() const { return state_; }
    void setState(const QString& state);
    ovrane::app::ChatStore* store() const { return store_.get(); }
    QString turnId() const;

signals:
    void changed();

private:
    QString state_;
    std::unique_ptr<ovrane::app::ChatStore> store_;
    std::unique_ptr<QTemporaryDir> folder_;  // the workspace of the "workspace" state
};
