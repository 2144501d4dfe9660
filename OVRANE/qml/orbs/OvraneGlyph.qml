import QtQuick
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs

// The small activity glyph: a square of side `size` whose canvas overflows it
// by 72/52 on every side so the halo and sound waves are never cut.
Item {
    id: glyph
    property real size: 24
    property string orbState: "idle"
    property bool animated: false
    property real level: 0.5
    readonly property alias ticking: canvas.ticking

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    OrbGlyphCanvas {
        id: canvas
        objectName: "glyphCanvas"
        anchors.centerIn: parent
        width: glyph.size * 72 / 52
        height: width
        orbState: glyph.orbState
        animated: glyph.animated
        level: glyph.level
    }
}
