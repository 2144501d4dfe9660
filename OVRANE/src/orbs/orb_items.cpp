/*
 * Connects the drawings to Qt Quick: setters store a value and ask for a repaint, and paint()
 * wraps the painter in a surface, builds the pen for the item's size and draws the current state.
 * Only the glyph moves. Its clock is read at paint time, so the timer merely requests frames and a
 * late one skips ahead instead of slowing the motion. Changes that can start or stop the timer go
 * through refresh().
 */
#include "orbs/orb_items.h"

#include <QtGui/QPainter>

#include "look/palette_object.h"
#include "orbs/orb_drawings.h"
#include "orbs/orb_motion_settings.h"
#include "orbs/painter_surface.h"
#include "orbs/star_field.h"

namespace ovrane::app {

namespace {

OrbState stateFromRaw(const QString& raw) {
    return Orb::fromRaw(raw.toStdString()).value_or(OrbState::idle);
}

}  // namespace

OrbCanvasItem::OrbCanvasItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    recolour_ = connect(&PaletteObject::instance(), &PaletteObject::appearanceChanged, this, [this] { update(); });
}

PaletteTokens* OrbCanvasItem::colors() const {
    return colors_ ? colors_.data() : static_cast<PaletteTokens*>(&PaletteObject::instance());
}

void OrbCanvasItem::setColors(PaletteTokens* colors) {
    if (colors == colors_.data()) return;
    // The old palette is let go first, so that only the one in use causes redraws. The field must
    // be set before colors() is read, which turns null into the application's palette.
    disconnect(recolour_);
    colors_ = colors;
    recolour_ = connect(this->colors(), &PaletteTokens::appearanceChanged, this, [this] { update(); });
    update();
    emit colorsChanged();
}

double OrbGlyphCanvas::systemClock() {
    using namespace std::chrono;
    const double unix = duration<double>(system_clock::now().time_since_epoch()).count();
    return unix - double(orbReferenceEpochOffset);
}

OrbGlyphCanvas::OrbGlyphCanvas(QQuickItem* parent) : OrbCanvasItem(parent) {
    timer_.setInterval(frameInterval);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { update(); });
    connect(&OrbMotionSettings::instance(), &OrbMotionSettings::changed, this, [this] { refresh(); });
}

void OrbGlyphCanvas::setOrbState(const QString& raw) {
    // States are compared after parsing, so an unknown text on an idle glyph changes nothing and
    // emits nothing.
    const OrbState s = stateFromRaw(raw);
    if (s == state_) return;
    state_ = s;
    refresh();
    emit changed();
}

void OrbGlyphCanvas::setAnimated(bool on) {
    if (on == animated_) return;
    animated_ = on;
    refresh();
    emit changed();
}

void OrbGlyphCanvas::setLevel(qreal level) {
    // NaN never equals itself; without the second test, setting it again would count as a change
    // every time.
    if (level == level_ || (level != level && level_ != level_)) return;
    level_ = level;
    update();
    emit changed();
}

OrbMotion OrbGlyphCanvas::motion() const {
    const auto& s = OrbMotionSettings::instance();
    return {animated_, s.reduceMotion(), s.lowPower(), s.thermal()};
}

double OrbGlyphCanvas::currentPhase() const {
    // A paused glyph always shows phase 0.
    return ticking() ? motion().phase(state_, clock_()) : 0;
}

void OrbGlyphCanvas::refresh() {
    // The timer is touched only when the answer changes, as starting a running one would restart
    // its interval. The repaint comes regardless: a glyph that stops must be drawn once more at
    // phase 0, and a paused one must still show a new state.
    const bool run = motion().animating(state_) && isVisible() && window() != nullptr;
    if (run != timer_.isActive()) {
        if (run) timer_.start(); else timer_.stop();
        emit tickingChanged();
    }
    update();
}

void OrbGlyphCanvas::itemChange(ItemChange change, const ItemChangeData& value) {
    OrbCanvasItem::itemChange(change, value);
    if (change == ItemSceneChange || change == ItemVisibleHasChanged) refresh();
}

void OrbGlyphCanvas::paint(QPainter* painter) {
    PainterSurface surface(*painter);
    OrbPen pen = glyphPen(surface, width(), height());
    // The braces fill GlyphFrame by position, so their order must follow its fields.
    drawGlyph(pen, {state_, motion(), level_, currentPhase(), appearance()});
}

void OrbHeroCanvas::setOrbState(const QString& raw) {
    const OrbState s = stateFromRaw(raw);
    if (s == state_) return;
    state_ = s;
    update();
    emit changed();
}

void OrbHeroCanvas::paint(QPainter* painter) {
    PainterSurface surface(*painter);
    OrbPen pen = heroPen(surface, width(), height());
    drawHero(pen, state_, appearance());
}

void OrbMarkCanvas::paint(QPainter* painter) {
    PainterSurface surface(*painter);
    OrbPen pen = markPen(surface, width(), height());
    drawMark(pen, appearance());
}

void StarFieldCanvas::setStarOpacity(qreal o) {
    if (o == starOpacity_) return;
    starOpacity_ = o;
    update();
    emit changed();
}

void StarFieldCanvas::paint(QPainter* painter) {
    PainterSurface surface(*painter);
    StarField::draw(surface, width(), height(), starOpacity_, appearance());
}

}  // namespace ovrane::app
