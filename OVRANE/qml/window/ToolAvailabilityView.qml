import QtQuick
import QtQuick.Layouts
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs
import Ovrane.Answer
import Ovrane.Window

// The verification tools and whether this computer has each.
ColumnLayout {
    id: list

    // The names of the checkers' tools, in their fixed order (the program's one list).
    property var tools: CheckerTools.names

    spacing: 8

    Text {
        text: WindowTexts.toolListHeader
        Typeset.style: TypeScale.sectionLabel
        color: OvranePalette.textSecondary
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    Repeater {
        model: list.tools
        delegate: RowLayout {
            id: row
            required property string modelData
            spacing: 8
            Rectangle {
                implicitWidth: toolName.implicitWidth + 12
                implicitHeight: toolName.implicitHeight + 4
                radius: 6
                color: OvranePalette.well
                Text {
                    id: toolName
                    anchors.centerIn: parent
                    text: row.modelData
                    Typeset.style: TypeScale.codeSmall
                    color: OvranePalette.textPrimary
                }
            }
            ToolStatusControl {
                Layout.fillWidth: true
                tool: row.modelData
            }
        }
    }
}
