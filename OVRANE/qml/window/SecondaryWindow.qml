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

    // The window's view; without one the window shows its title.
    property Component content: null

    visible: false
    color: OvranePalette.canvas

    Loader {
        anchors.fill: parent
        sourceComponent: secondary.content
        active: secondary.content !== null && secondary.visible
    }

    Text {
        visible: secondary.content === null
        anchors.centerIn: parent
        text: secondary.title
        Typeset.style: TypeScale.title
        color: OvranePalette.textPrimary
    }
}
