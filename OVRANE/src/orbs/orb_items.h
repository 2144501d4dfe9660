// The orb drawings as Qt Quick items, painted with QPainter through the orb
// pen: the glyph's canvas (moving on a frame timer only while it animates),
// the hero, the brand mark and the star field. The QML views in qml/orbs
// frame them and hide them from accessibility. GUI thread only; every item
// redraws when the appearance changes.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtQml/qqmlregistration.h>
#include <QtQuick/QQuickPaintedItem>

#include <chrono>
#include <functional>

#include "look/palette_object.h"
#include "orbs/orb_state.h"

namespace ovrane::app {

// Shared by the four items: antialiasing, and a redraw on a new appearance.
// `colors` is the palette the drawing resolves its tokens with: the
// application's unless a page gives its own (a FixedPalette).
class OrbCanvasItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(ovrane::app::PaletteTokens* colors READ colors WRITE setColors NOTIFY colorsChanged)

public:
    explicit OrbCanvasItem(QQuickItem* parent = nullptr);

    PaletteTokens* colors() const;
    void setColors(PaletteTokens* colors);
    Appearance appearance() const { return colors()->appearance(); }

signals:
    void colorsChanged();

private:
    QPointer<PaletteTokens> colors_;
    QMetaObject::Connection recolour_;
};

// The glyph's canvas: 72 design units across (the view frames it larger than
// its 52-unit layout square). `orbState` takes a raw state text; any other
// text draws `idle`.
class OrbGlyphCanvas : public OrbCanvasItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString orbState READ orbState WRITE setOrbState NOTIFY changed)
    Q_PROPERTY(bool animated READ animated WRITE setAnimated NOTIFY changed)
    Q_PROPERTY(qreal level READ level WRITE setLevel NOTIFY changed)
    // True while the frame timer runs (only while animating and shown).
    Q_PROPERTY(bool ticking READ ticking NOTIFY tickingChanged)

public:
    // At most 30 frames a second: 1/30 s rounded up to whole milliseconds.
    static constexpr std::chrono::milliseconds frameInterval{34};
    // Seconds since 2001-01-01 00:00:00 UTC; the system clock unless a test
    // gives its own.
    using Clock = std::function<double()>;
    static double systemClock();

    explicit OrbGlyphCanvas(QQuickItem* parent = nullptr);

    QString orbState() const { return QString::fromLatin1(Orb::raw(state_).data(), qsizetype(Orb::raw(state_).size())); }
    void setOrbState(const QString& raw);
    bool animated() const { return animated_; }
    void setAnimated(bool on);
    qreal level() const { return level_; }
    void setLevel(qreal level);
    bool ticking() const { return timer_.isActive(); }
    int timerInterval() const { return timer_.interval(); }
    void setClock(Clock clock) { clock_ = std::move(clock); }

    OrbState state() const { return state_; }
    // The motion inputs in force now: the caller's and the desktop's.
    OrbMotion motion() const;
    double currentPhase() const;

    void paint(QPainter* painter) override;

signals:
    void changed();
    void tickingChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    void refresh();

    OrbState state_ = OrbState::idle;
    bool animated_ = false;
    qreal level_ = 0.5;
    QTimer timer_;
    Clock clock_ = systemClock;
};

// The hero: 220 design units across, strokes scale with it; still.
class OrbHeroCanvas : public OrbCanvasItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString orbState READ orbState WRITE setOrbState NOTIFY changed)

public:
    explicit OrbHeroCanvas(QQuickItem* parent = nullptr) : OrbCanvasItem(parent) {}
    QString orbState() const { return QString::fromLatin1(Orb::raw(state_).data(), qsizetype(Orb::raw(state_).size())); }
    void setOrbState(const QString& raw);
    void paint(QPainter* painter) override;

signals:
    void changed();

private:
    OrbState state_ = OrbState::idle;
};

// The brand mark: 24 design units across, strokes in points; still.
class OrbMarkCanvas : public OrbCanvasItem {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit OrbMarkCanvas(QQuickItem* parent = nullptr) : OrbCanvasItem(parent) {}
    void paint(QPainter* painter) override;
};

// The star field over whatever lies behind it. `starOpacity` multiplies each
// star's own opacity (the item's `opacity` would fade the whole picture).
class StarFieldCanvas : public OrbCanvasItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal starOpacity READ starOpacity WRITE setStarOpacity NOTIFY changed)

public:
    explicit StarFieldCanvas(QQuickItem* parent = nullptr) : OrbCanvasItem(parent) {}
    qreal starOpacity() const { return starOpacity_; }
    void setStarOpacity(qreal o);
    void paint(QPainter* painter) override;

signals:
    void changed();

private:
    qreal starOpacity_ = 1;
};

}  // namespace ovrane::app
