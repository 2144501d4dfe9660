import QtQuick
import QtQuick.Layouts
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs
import Ovrane.Answer
import Ovrane.Window

// Says that answers come from the preview engine because no model was found.
Rectangle {
    implicitHeight: row.implicitHeight + 24
    radius: 12
    color: OvranePalette.surfaceAlt
    border.color: OvranePalette.border
    border.width: 1
    Accessible.role: Accessible.StaticText
    Accessible.name: notice.text

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 12
        anchors.bottomMargin: 12
        spacing: 8
        SymbolIcon {
            Layout.alignment: Qt.AlignTop
            name: "info.circle"
            color: OvranePalette.textSecondary
        }
        Text {
            id: notice
            Layout.fillWidth: true
            text: WindowTexts.previewNotice
            Typeset.style: TypeScale.footnote
            color: OvranePalette.textPrimary
            wrapMode: Text.Wrap
        }
    }
}
