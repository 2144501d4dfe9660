import QtQuick
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs

// The orb in the window's places: the still hero from 60 points up (the empty
// conversation), the glyph below (status line, sidebar), moving only when
// `animated` and its state turns.
Item {
    id: mark
    property real size: 20
    property bool active: false
    property string orbState: "idle"
    property bool animated: active

    width: size
    height: size
    Accessible.ignored: true

    Loader {
        anchors.fill: parent
        sourceComponent: mark.size >= 60 ? hero : glyph
    }
    Component {
        id: hero
        OvraneOrbHero { size: mark.size; orbState: mark.orbState }
    }
    Component {
        id: glyph
        OvraneGlyph { size: mark.size; orbState: mark.orbState; animated: mark.animated }
    }
}
