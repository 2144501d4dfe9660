/*
 * Follows one flag through the window's events: a plain Alt press arms it, other input or a loss
 * of focus disarms it, and an Alt release while armed emits altAlone. The filter returns false
 * throughout, so the window still gets every event.
 */
#include "window/alt_key_watch.h"

#include <QtGui/QKeyEvent>

namespace ovrane::app {

void AltKeyWatch::setWindow(QQuickWindow* window) {
    if (window_ == window) return;
    if (window_) window_->removeEventFilter(this);
    window_ = window;
    // A press seen in the old window must not pair with a release in the new one.
    armed_ = false;
    if (window) window->installEventFilter(this);
    emit windowChanged();
}

bool AltKeyWatch::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_) return false;
    switch (event->type()) {
    case QEvent::KeyPress: {
        const auto* key = static_cast<const QKeyEvent*>(event);
        // Held down, Alt repeats; only its first press counts.
        if (key->isAutoRepeat()) break;
        // Assigned on every press, so Alt followed by F disarms. Shift held with Alt leaves a
        // modifier after the mask and does not arm.
        armed_ = key->key() == Qt::Key_Alt && (key->modifiers() & ~Qt::AltModifier) == Qt::NoModifier;
        break;
    }
    case QEvent::KeyRelease: {
        const auto* key = static_cast<const QKeyEvent*>(event);
        if (key->isAutoRepeat()) break;
        const bool alone = armed_ && key->key() == Qt::Key_Alt;
        armed_ = false;
        if (alone) emit altAlone();
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
    case QEvent::FocusOut:
    case QEvent::InputMethod:
        armed_ = false;
        break;
    default:
        break;
    }
    return false;
}

}  // namespace ovrane::app
