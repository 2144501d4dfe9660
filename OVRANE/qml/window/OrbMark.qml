import QtQuick
import Ovrane

// Stands in for the orb glyphs until they are drawn: a ring in the accent
// colour, filled while `active`.
Rectangle {
    property real size: 20
    property bool active: false

    width: size
    height: size
    radius: size / 2
    color: active ? OvranePalette.accentSoft : OvranePalette.surface
    border.color: OvranePalette.accent
    border.width: Math.max(1, size / 12)
}
