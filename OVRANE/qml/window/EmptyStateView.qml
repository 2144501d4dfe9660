import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs
import Ovrane.Answer
import Ovrane.Window

// Greets an empty conversation: the orb, a title, what the application does,
// three example questions that fill the composer (never send), and the
// verification tools of this computer.
ColumnLayout {
    id: empty

    // The example questions, in order.
    property var examples: []
    signal fill(string text)

    spacing: 24

    ColumnLayout {
        spacing: 12
        OrbMark { size: 88 }
        Text {
            text: WindowTexts.emptyTitle
            Typeset.style: TypeScale.title
            color: OvranePalette.textPrimary
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            Layout.maximumWidth: 420
            Layout.fillWidth: true
            text: WindowTexts.emptyDescription
            Typeset.style: TypeScale.body
            color: OvranePalette.textSecondary
            wrapMode: Text.Wrap
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 8
        Repeater {
            model: empty.examples
            delegate: AbstractButton {
                id: example
                required property string modelData
                objectName: "example:" + modelData
                Layout.fillWidth: true
                implicitHeight: Math.max(40, label.implicitHeight)
                leftPadding: 16
                // Clicking leaves the keyboard with the composer.
                focusPolicy: Qt.TabFocus
                rightPadding: 16
                Accessible.name: modelData
                ToolTip.visible: hovered
                ToolTip.text: WindowTexts.exampleTooltip
                ToolTip.delay: 600
                contentItem: Text {
                    id: label
                    text: example.modelData
                    Typeset.style: TypeScale.body
                    color: OvranePalette.textPrimary
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                }
                background: Rectangle {
                    radius: 12
                    color: "transparent"
                    border.color: OvranePalette.textTertiary
                    border.width: 1
                }
                FocusRing { controlRadius: 12 }
                onClicked: empty.fill(modelData)
            }
        }
    }

    ToolAvailabilityView {
        Layout.fillWidth: true
    }
}
