import QtQuick
import QtQuick.Layouts
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs
import Ovrane.Answer

// Under a failed code block of a finished answer: what to do, and the head of
// the checker's message (the presenter keeps its first 12 lines).
Rectangle {
    id: note

    property string message: ""

    implicitHeight: visible ? column.implicitHeight + 24 : 0
    height: implicitHeight
    radius: 12
    color: OvranePalette.redSoft
    Accessible.role: Accessible.StaticText
    Accessible.name: "고치지 못한 부분이 있어요. 아래 오류를 확인해 주세요. " + message

    Column {
        id: column
        x: 12
        y: 12
        width: note.width - 24
        spacing: 8
        RowLayout {
            width: parent.width
            spacing: 6
            SymbolIcon { name: "exclamationmark.triangle"; color: OvranePalette.red }
            Text {
                Layout.fillWidth: true
                text: "고치지 못한 부분이 있어요. 아래 오류를 확인해 주세요."
                wrapMode: Text.Wrap
                Typeset.style: TypeScale.body
                color: OvranePalette.red
            }
        }
        TextEdit {
            objectName: "failureMessage"
            visible: note.message.length > 0
            width: parent.width
            readOnly: true
            selectByMouse: true
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            text: note.message
            Typeset.style: TypeScale.codeSmall
            color: OvranePalette.textPrimary
        }
    }
}
