import QtQuick
import Ovrane

// One turn of the conversation in its plain form: the question, then the
// answer's text as it streams (or why it failed). The full turn view with code
// blocks and verdicts comes in later.
Column {
    id: turn

    required property string turnId
    required property string question
    required property string answer
    required property bool live
    required property bool finished
    required property string failure
    signal showRecord()

    objectName: "turn:" + turnId
    spacing: 12

    Item {
        width: turn.width
        height: bubble.height
        Rectangle {
            id: bubble
            anchors.right: parent.right
            width: Math.min(questionText.implicitWidth, turn.width * 0.8 - 32) + 32
            height: questionText.height + 20
            radius: 16
            color: OvranePalette.bubble
            Text {
                id: questionText
                x: 16
                y: 10
                width: parent.width - 32
                text: turn.question
                Typeset.style: TypeScale.body
                color: OvranePalette.textPrimary
                wrapMode: Text.Wrap
            }
        }
    }

    Text {
        objectName: "answerText"
        width: turn.width
        visible: text.length > 0
        text: turn.answer
        textFormat: Text.PlainText
        Typeset.style: TypeScale.body
        color: OvranePalette.textPrimary
        wrapMode: Text.Wrap
    }

    Text {
        width: turn.width
        visible: text.length > 0
        text: turn.failure
        Typeset.style: TypeScale.footnote
        color: OvranePalette.red
        wrapMode: Text.Wrap
    }

    SidebarButton {
        visible: turn.finished
        leftPadding: 0
        label: "검증 기록"
        symbol: "checklist"
        onClicked: turn.showRecord()
    }
}
