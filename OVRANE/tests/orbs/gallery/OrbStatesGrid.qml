import QtQuick
import Ovrane

// The eight orb states, still, in a 4 × 2 grid of 120-pixel cells with the
// glyph (48 pixels) centred in each; state i sits in column i % 4, row i / 4.
Item {
    id: grid

    readonly property var states: ["idle", "search", "verify", "answer", "wait", "wake", "listen", "speak"]
    implicitWidth: 480
    implicitHeight: 240

    Repeater {
        model: grid.states
        Item {
            required property int index
            required property string modelData
            x: (index % 4) * 120
            y: Math.floor(index / 4) * 120
            width: 120
            height: 120

            OvraneGlyph {
                anchors.centerIn: parent
                size: 48
                orbState: parent.modelData
                animated: false
            }
        }
    }
}
