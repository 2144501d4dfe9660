import QtQuick
import QtQuick.Templates as T
import Ovrane.Core
import Ovrane.Look

// The application's quiet button for forms (the settings window): the
// accent's label on its soft tint, the size of a form row, with the focus
// ring of the main window's controls when the keyboard reaches it.
T.Button {
    id: control

    leftPadding: 14
    rightPadding: 14
    topPadding: 6
    bottomPadding: 6
    implicitWidth: Math.max(implicitBackgroundWidth, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(32, implicitContentHeight + topPadding + bottomPadding)
    opacity: enabled ? 1.0 : 0.5
    font: TypeScale.callout.font

    contentItem: Text {
        text: control.text
        font: control.font
        color: OvranePalette.accent
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        radius: 8
        color: OvranePalette.accentSoft
        border.width: control.pressed ? 1.5 : 1
        border.color: control.pressed || control.hovered ? OvranePalette.accent : OvranePalette.border
    }

    FocusRing { controlRadius: 8 }
}
