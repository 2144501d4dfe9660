import QtQuick
import QtQuick.Layouts
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs
import Ovrane.Answer
import Ovrane.Window

// The privacy note under the sidebar: questions stay on this computer and the
// conversation is not kept.
Rectangle {
    id: note

    implicitHeight: lines.implicitHeight + 24
    radius: 12
    color: OvranePalette.surface
    border.color: OvranePalette.border
    border.width: 1
    Accessible.role: Accessible.StaticText
    Accessible.name: first.text + " " + second.text

    RowLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8
        Rectangle {
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: first.baselineOffset - 5
            width: 6
            height: 6
            radius: 3
            color: OvranePalette.textSecondary
        }
        ColumnLayout {
            id: lines
            Layout.fillWidth: true
            spacing: 4
            Text {
                id: first
                Layout.fillWidth: true
                text: "질문과 코드는 이 컴퓨터 밖으로 나가지 않아요"
                Typeset.style: TypeScale.footnote
                color: OvranePalette.textPrimary
                wrapMode: Text.Wrap
            }
            Text {
                id: second
                Layout.fillWidth: true
                text: "대화는 저장하지 않아요. 앱을 닫으면 사라져요."
                Typeset.style: TypeScale.footnote
                color: OvranePalette.textSecondary
                wrapMode: Text.Wrap
            }
        }
    }
}
