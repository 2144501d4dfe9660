// Hooks for the application's own tests, compiled into the program and idle
// unless their variable is set; nothing else in the program reads these
// variables.
//
// - OVRANE_TEST_QUESTION_FILE (the process tests): startTestQuestion sends the
//   named file's text as the first question once the window is up, and prints
//   "ovrane-test: streaming" on standard output when its answer's text first
//   grows.
// - OVRANE_TEST_PROBE_DIR (the real-window tests): the main window's TextProbe
//   writes the texts the window shows (every visible text item inside the
//   window's bounds, one per line, in item order) to "texts.txt" in that
//   folder, the item with the keyboard (its type, object name, text, address
//   and pre-edit text, separated by tabs) to "focus.txt", each shown item
//   with an object name and its place in the window (name, x, y, width,
//   height) to "places.txt", and the window's picture to "window.png", 150 ms
//   after a change of `watch` (and every 150 ms while it keeps changing).
//
// Threads: main thread only.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtQml/qqmlregistration.h>
#include <QtQuick/QQuickWindow>

namespace ovrane::app {

class OvraneApp;

// Does nothing without OVRANE_TEST_QUESTION_FILE or when its file cannot be read.
void startTestQuestion(OvraneApp& app);

// Does nothing at all without OVRANE_TEST_PROBE_DIR.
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
    void schedule();
    void write();

    QString folder_;
    QPointer<QQuickWindow> window_;
    QVariant watch_;
    QTimer timer_;
};

}  // namespace ovrane::app
