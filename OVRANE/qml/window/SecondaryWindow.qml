import QtQuick
import QtQuick.Window
import Ovrane

// A window that exists once: opening it again brings it forward. Its content
// comes in later; until then it says so.
Window {
    id: secondary

    function open() {
        secondary.show()
        secondary.raise()
        secondary.requestActivate()
    }

    visible: false
    color: OvranePalette.canvas

    Text {
        anchors.centerIn: parent
        text: secondary.title
        Typeset.style: TypeScale.title
        color: OvranePalette.textPrimary
    }
}
