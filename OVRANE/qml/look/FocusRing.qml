import QtQuick
import Ovrane.Core
import Ovrane.Look

// The keyboard focus ring of a control: a 2-point accent outline just outside
// the control, shown while the control has focus from the keyboard (Tab,
// Shift+Tab), not after a click.
Rectangle {
    // The control whose focus the ring shows (its parent unless told).
    property Item control: parent
    // The control's own corner radius; the ring follows it, 3 points out.
    property real controlRadius: 8

    objectName: "focusRing"
    anchors.fill: parent
    anchors.margins: -3
    radius: controlRadius + 3
    color: "transparent"
    border.width: 2
    border.color: OvranePalette.accent
    visible: control !== null && control.visualFocus === true
    z: 100
}
