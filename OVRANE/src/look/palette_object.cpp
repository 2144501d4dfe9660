/*
 * Carries the colour tokens into Qt: as single QColor values, as a whole QPalette for one
 * appearance, and as a process-wide object handed to QML. Appearance changes pass through
 * changeAppearance(), which signals only when the value differs.
 */
#include "look/palette_object.h"

#include <QtQml/QJSEngine>

#include "look/theme_controller.h"

namespace ovrane::app {

QColor toQColor(uint32_t argb) {
    // QColor's 8-bit constructor keeps each byte exactly, alpha included.
    return QColor(int((argb >> 16) & 0xFF), int((argb >> 8) & 0xFF), int(argb & 0xFF), int(argb >> 24));
}

// The result is a snapshot with the colours already resolved for `a`, so a change of appearance
// needs a new call.
QPalette platformPalette(Appearance a) {
    // Every role goes through this one lookup, so light and dark cannot mix within a palette.
    auto c = [a](const ColorToken& t) { return toQColor(t.value(a)); };
    QPalette p;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, c(Palette::canvas));
        p.setColor(group, QPalette::WindowText, c(Palette::textPrimary));
        p.setColor(group, QPalette::Base, c(Palette::surface));
        p.setColor(group, QPalette::AlternateBase, c(Palette::surfaceAlt));
        p.setColor(group, QPalette::Text, c(Palette::textPrimary));
        p.setColor(group, QPalette::PlaceholderText, c(Palette::textTertiary));
        p.setColor(group, QPalette::Button, c(Palette::surfaceAlt));
        p.setColor(group, QPalette::ButtonText, c(Palette::textPrimary));
        p.setColor(group, QPalette::BrightText, c(Palette::red));
        p.setColor(group, QPalette::Highlight, c(Palette::accent));
        p.setColor(group, QPalette::HighlightedText, c(Palette::onAccent));
        p.setColor(group, QPalette::Link, c(Palette::accent));
        p.setColor(group, QPalette::LinkVisited, c(Palette::accentStrong));
        p.setColor(group, QPalette::ToolTipBase, c(Palette::surface));
        p.setColor(group, QPalette::ToolTipText, c(Palette::textPrimary));
        p.setColor(group, QPalette::Light, c(Palette::surface));
        p.setColor(group, QPalette::Midlight, c(Palette::border));
        p.setColor(group, QPalette::Mid, c(Palette::border));
        p.setColor(group, QPalette::Dark, c(Palette::textTertiary));
        p.setColor(group, QPalette::Shadow, c(Palette::well));
    }
    // Must follow the loop, which gives the Disabled group the same text colours as the others;
    // run earlier, these dimmer values would be overwritten.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, c(Palette::textTertiary));
    return p;
}

PaletteObject& PaletteObject::instance() {
    static PaletteObject* palette = new PaletteObject;  // lives until the process ends
    return *palette;
}

PaletteObject* PaletteObject::create(QQmlEngine*, QJSEngine*) {
    PaletteObject* p = &instance();
    // The object is shared by every caller of instance(), so no QML engine may delete it; C++
    // ownership keeps it alive when an engine goes away.
    QJSEngine::setObjectOwnership(p, QJSEngine::CppOwnership);
    // The first view that asks for a colour brings the stored theme into force.
    ThemeController::instance();
    return p;
}

void PaletteTokens::changeAppearance(Appearance a) {
    // Setting the same appearance again stays silent, so bindings are not re-evaluated for
    // nothing.
    if (a == appearance_) return;
    appearance_ = a;
    emit appearanceChanged();
}

void FixedPalette::setAppearanceName(const QString& name) {
    // The match is exact and case-sensitive; other names, the empty one included, leave the
    // current appearance in place.
    if (name == u"dark") changeAppearance(Appearance::dark);
    else if (name == u"light") changeAppearance(Appearance::light);
}

}  // namespace ovrane::app
