/*
 * Maps the portal's colour-scheme number to an optional appearance and keeps the latest result.
 * The constructor takes the first value from the setting object; later ones arrive through its
 * signal and pass through set(), which announces real changes.
 */
#include "look/desktop_color_scheme.h"

#include "look/desktop_portal_settings.h"

namespace ovrane::app {

std::optional<Appearance> appearanceFromPortal(const QVariant& value) {
    const QVariant v = unwrapDBusVariant(value);
    switch (v.typeId()) {
        case QMetaType::UInt: case QMetaType::Int: case QMetaType::UChar: case QMetaType::UShort:
        case QMetaType::Short: case QMetaType::ULongLong: case QMetaType::LongLong: break;
        default: return std::nullopt;  // the key is a uint32; anything else says nothing
    }
    const qlonglong scheme = v.toLongLong();
    if (scheme == 1) return Appearance::dark;
    if (scheme == 2) return Appearance::light;
    return std::nullopt;
}

DesktopColorScheme::DesktopColorScheme(QDBusConnection bus, QObject* parent) : QObject(parent) {
    auto* setting = new DesktopPortalSetting(bus, QStringLiteral("org.freedesktop.appearance"),
                                             QStringLiteral("color-scheme"), this);
    // Stored directly, not through set(): nothing can be connected to changed() during
    // construction.
    appearance_ = appearanceFromPortal(setting->value());
    connect(setting, &DesktopPortalSetting::changed, this, [this](const QVariant& v) { set(appearanceFromPortal(v)); });
}

void DesktopColorScheme::set(std::optional<Appearance> a) {
    // Compares mapped results, so a move from 0 to an unknown number, both without a preference,
    // emits nothing.
    if (a == appearance_) return;
    appearance_ = a;
    emit changed();
}

}  // namespace ovrane::app
