import QtQuick
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs
import Ovrane.Answer

// The line diff of one step: one row per line, removed lines on red, added
// ones on the accent tint, each cut to one line.
Rectangle {
    id: diff

    required property var lines

    implicitHeight: rows.implicitHeight + 2
    radius: 6
    color: "transparent"
    border.color: OvranePalette.border
    border.width: 1
    clip: true

    Column {
        id: rows
        x: 1
        y: 1
        width: diff.width - 2
        Repeater {
            model: diff.lines
            Rectangle {
                objectName: "diffRow"
                width: rows.width
                height: rowText.implicitHeight + 2
                color: modelData.kind === "removed" ? OvranePalette.redSoft
                     : modelData.kind === "added" ? OvranePalette.accentSoft : "transparent"
                Accessible.role: Accessible.StaticText
                Accessible.name: modelData.spoken
                Text {
                    id: rowText
                    x: 8
                    width: parent.width - 16
                    anchors.verticalCenter: parent.verticalCenter
                    text: modelData.text
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Typeset.style: TypeScale.codeSmall
                    color: modelData.kind === "added" || modelData.kind === "removed"
                           ? OvranePalette.textPrimary : OvranePalette.textSecondary
                }
            }
        }
    }
}
