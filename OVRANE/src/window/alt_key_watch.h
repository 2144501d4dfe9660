// Tells when Alt is pressed and released alone in a window (no other key,
// button or wheel in between): the desktop's way to reach the menu bar from
// the keyboard, which Qt Quick's menu bar does not take by itself.
//
// Threads: main thread only.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtQml/qqmlregistration.h>
#include <QtQuick/QQuickWindow>

namespace ovrane::app {

class AltKeyWatch : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickWindow* window READ window WRITE setWindow NOTIFY windowChanged)

public:
    using QObject::QObject;
    QQuickWindow* window() const { return window_; }
    void setWindow(QQuickWindow* window);

signals:
    void windowChanged();
    // Alt went down and up with nothing else in between.
    void altAlone();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QQuickWindow> window_;
    bool armed_ = false;
};

}  // namespace ovrane::app
