import QtQuick
import QtQuick.Layouts
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs
import Ovrane.Answer
import Ovrane.Window

// The stage of the running answer: the orb, the stage's label and its text,
// on one line in a capsule. One element for assistive technology.
Rectangle {
    id: status

    property string stageKind
    property string label
    property string text
    property string orbState
    property string accessibleName

    implicitHeight: Math.max(48, row.implicitHeight)
    radius: height / 2
    color: OvranePalette.surface
    border.color: OvranePalette.border
    border.width: 1
    Accessible.role: Accessible.StatusBar
    Accessible.name: accessibleName

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 12
        OrbMark {
            size: 24
            active: status.orbState === "search" || status.orbState === "answer"
            orbState: status.orbState
            animated: true
        }
        Text {
            objectName: "stageLabel"
            text: status.label
            Typeset.style: TypeScale.calloutStrong
            color: OvranePalette.textPrimary
        }
        Text {
            objectName: "stageText"
            Layout.fillWidth: true
            text: status.text
            Typeset.style: TypeScale.callout
            color: OvranePalette.textPrimary
            maximumLineCount: 1
            elide: Text.ElideRight
        }
    }
}
