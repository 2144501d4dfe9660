import QtQuick
import QtQuick.Window
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs
import Ovrane.Answer
import Ovrane.Window

// A window that exists once: opening it again brings it forward. Its content
// comes in later; until then it says so. Escape and Ctrl+W close it, Ctrl+Q
// quits from it as from the main window; once it closes, the window it came
// from has the keyboard again (without a window manager nobody else gives it).
Window {
    id: secondary

    // The window to give the keyboard back to when this one closes.
    property Window returnTo: transientParent

    signal quitRequested()

    function open() {
        secondary.show()
        secondary.raise()
        secondary.requestActivate()
    }

    onVisibleChanged: if (!visible && returnTo && returnTo.visible) returnTo.requestActivate()

    Shortcut {
        sequences: ["Escape", "Ctrl+W"]
        onActivated: secondary.close()
    }
    Shortcut {
        sequence: "Ctrl+Q"
        onActivated: secondary.quitRequested()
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
