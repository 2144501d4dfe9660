// For the real-window tests only: when $OVRANE_TEST_PROBE_DIR names a folder,
// writes the texts the window shows (every visible text item inside the
// window's bounds, one per line, in item order) to "texts.txt" there, and the
// window's picture to "window.png", a moment after each change of `watch`.
// Without the variable it does nothing at all.
//
// Threads: main thread only.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtQml/qqmlregistration.h>
#include <QtQuick/QQuickWindow>

namespace ovrane::app {

class TextProbe : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickWindow* window READ window WRITE setWindow NOTIFY windowChanged)
    // Any value; the probe writes after it changes.
    Q_PROPERTY(QVariant watch READ watch WRITE setWatch NOTIFY watchChanged)

public:
    explicit TextProbe(QObject* parent = nullptr);
    QQuickWindow* window() const { return window_; }
    void setWindow(QQuickWindow* window);
    QVariant watch() const { return watch_; }
    void setWatch(const QVariant& watch);

signals:
    void windowChanged();
    void watchChanged();

private:
    void write();

    QString folder_;
    QPointer<QQuickWindow> window_;
    QVariant watch_;
    QTimer timer_;
};

}  // namespace ovrane::app
