import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs
import Ovrane.Answer
import Ovrane.Window

// A plain sidebar button: symbol and title in the row style, no bezel.
AbstractButton {
    id: button

    property string label
    property string symbol

    implicitHeight: Math.max(28, content.implicitHeight)
    leftPadding: 12
    // Clicking leaves the keyboard with the composer.
    focusPolicy: Qt.TabFocus
    rightPadding: 12
    opacity: enabled ? 1 : 0.5
    Accessible.name: label
    FocusRing { controlRadius: 6 }
    contentItem: RowLayout {
        id: content
        spacing: 8
        SymbolIcon {
            name: button.symbol
            color: OvranePalette.accent
            pointSize: 14
        }
        Text {
            Layout.fillWidth: true
            text: button.label
            Typeset.style: TypeScale.subheadline
            color: OvranePalette.textPrimary
            elide: Text.ElideRight
        }
    }
}
