import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs
import Ovrane.Answer
import Ovrane.Window

// A toolbar item: symbol and title, with its help text as the tooltip.
ToolButton {
    id: button

    property string label
    property string symbol
    property string help

    Accessible.name: label
    FocusRing { controlRadius: 8 }
    // Clicking leaves the keyboard with the composer.
    focusPolicy: Qt.TabFocus
    ToolTip.visible: hovered
    ToolTip.text: help
    ToolTip.delay: 600
    contentItem: RowLayout {
        spacing: 6
        SymbolIcon {
            name: button.symbol
            color: OvranePalette.accent
            pointSize: 15
        }
        Text {
            text: button.label
            Typeset.style: TypeScale.callout
            color: OvranePalette.textPrimary
        }
    }
    background: Rectangle {
        radius: 8
        color: button.hovered ? OvranePalette.well : OvranePalette.canvas
    }
}
