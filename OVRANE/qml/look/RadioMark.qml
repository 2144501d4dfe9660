import QtQuick
import QtQuick.Templates as T
import Ovrane.Core
import Ovrane.Look

// The application's radio mark for a RadioButton's indicator: a ring in the
// secondary text colour, the accent's thick ring once chosen, on the surface,
// so that it reads on either theme's ground (the style's own nearly vanishes
// on the night one). Centred on the button's height unless told otherwise;
// with the focus ring of the main window's controls.
Rectangle {
    id: mark

    required property T.AbstractButton control

    x: control.leftPadding
    y: control.topPadding + (control.availableHeight - height) / 2
    implicitWidth: 16
    implicitHeight: 16
    radius: 8
    color: OvranePalette.surface
    border.width: control.checked ? 5 : 1.5
    border.color: control.checked ? OvranePalette.accent : OvranePalette.textSecondary

    FocusRing { control: mark.control; controlRadius: 8 }
}
