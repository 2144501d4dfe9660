#include "look/palette_object.h"

#include <QtQml/QJSEngine>

#include "look/theme_controller.h"

namespace ovrane::app {

QColor toQColor(uint32_t argb) {
    // QColor's 8-bit constructor keeps each byte exactly, alpha included.
    return QColor(int((argb >> 16) & 0xFF), int((argb >> 8) & 0xFF), int(argb & 0xFF), int(argb >> 24));
}

PaletteObject& PaletteObject::instance() {
    static PaletteObject* palette = new PaletteObject;  // lives until the process ends
    return *palette;
}

PaletteObject* PaletteObject::create(QQmlEngine*, QJSEngine*) {
    PaletteObject* p = &instance();
    QJSEngine::setObjectOwnership(p, QJSEngine::CppOwnership);
    // The first view that asks for a colour brings the stored theme into force.
    ThemeController::instance();
    return p;
}

void PaletteObject::setAppearance(Appearance a) {
    if (a == appearance_) return;
    appearance_ = a;
    emit appearanceChanged();
}

QColor PaletteObject::named(const QString& name) const {
    const QByteArray utf8 = name.toUtf8();
    if (auto token = Palette::named(std::string_view(utf8.constData(), size_t(utf8.size())))) return color(*token);
    return {};
}

}  // namespace ovrane::app
