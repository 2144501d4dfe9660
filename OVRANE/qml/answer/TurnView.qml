import QtQuick
import QtQuick.Layouts
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs
import Ovrane.Answer

// One turn of the conversation: the question bubble, the workspace it was
// asked about, the crisis notice, and the answer (meta row, paragraphs and
// code blocks, end note, receipt strip). Paragraphs are rich text the turn
// presenter escaped character by character: answer text can neither add
// markup nor make the view load anything, and links are styled text that a
// click does not follow.
Column {
    id: turn

    required property string turnId
    required property string answer   // the raw text, for the conversation's follow
    property ChatStore store: null
    property bool live: false
    signal showRecord()

    objectName: "turn:" + turnId
    spacing: 16

    TurnPresenter {
        id: presenter
        store: turn.store
        turnId: turn.turnId
    }
    // The answer's raw text, read by the conversation and its tests.
    Item {
        objectName: "answerText"
        property string text: turn.answer
        visible: false
    }
    // Lets a test or the gallery show a turn without a store.
    property alias presenter: presenter

    Column {
        width: turn.width
        spacing: 8
        QuestionBubble {
            width: turn.width
            text: presenter.question
        }
        QuestionWorkspaceLine {
            visible: presenter.workspace.length > 0
            anchors.right: parent.right
            names: presenter.workspace
            accessibleName: presenter.workspaceAccessibleName
            maximumWidth: turn.width * 0.8
        }
    }

    Rectangle {
        visible: presenter.crisis
        width: turn.width
        height: visible ? crisisRow.implicitHeight + 24 : 0
        radius: 12
        color: OvranePalette.surfaceAlt
        border.color: OvranePalette.border
        Accessible.role: Accessible.StaticText
        Accessible.name: presenter.crisisSpoken
        RowLayout {
            id: crisisRow
            anchors.fill: parent
            anchors.margins: 12
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            spacing: 12
            SymbolIcon { Layout.alignment: Qt.AlignTop; name: "info.circle"; color: OvranePalette.textSecondary }
            TextEdit {
                Layout.fillWidth: true
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                text: presenter.crisisMessage
                Typeset.style: TypeScale.body
                color: OvranePalette.textPrimary
            }
        }
    }

    Column {
        objectName: "answerBlock"
        width: turn.width
        spacing: 8
        Accessible.role: Accessible.Grouping
        Accessible.name: "OVRANE의 답"

        MetaRow {
            seconds: presenter.seconds
            chip: presenter.chip
        }

        Repeater {
            objectName: "answerParts"
            model: presenter.parts
            // Delegates are kept by index while the text grows, so a code
            // block keeps its expanded and copied state.
            delegate: Loader {
                id: part
                required property string kind
                required property var paragraphs
                required property string language
                required property string code
                required property var result
                required property var failure
                width: turn.width
                sourceComponent: kind === "code" ? codePart : prosePart

                Component {
                    id: prosePart
                    Column {
                        id: prose
                        spacing: 12
                        // The paragraphs as a list that changes row by row: while the
                        // answer streams only its last paragraph changes, and the views
                        // of the others are kept (not made and laid out again).
                        property var texts: part.paragraphs
                        onTextsChanged: sync()
                        Component.onCompleted: sync()
                        function sync() {
                            const n = texts.length
                            while (rows.count > n) rows.remove(rows.count - 1)
                            for (let i = 0; i < n; ++i) {
                                if (i >= rows.count) rows.append({"html": texts[i]})
                                else if (rows.get(i).html !== texts[i]) rows.setProperty(i, "html", texts[i])
                            }
                        }
                        ListModel { id: rows }
                        Repeater {
                            model: rows
                            TextEdit {
                                required property string html
                                objectName: "paragraph"
                                width: turn.width
                                readOnly: true
                                selectByMouse: true
                                // Escaped by the presenter; only its own tags remain.
                                textFormat: TextEdit.RichText
                                wrapMode: TextEdit.Wrap
                                text: html
                                Typeset.style: TypeScale.bodyLarge
                                color: OvranePalette.textPrimary
                            }
                        }
                    }
                }
                Component {
                    id: codePart
                    Column {
                        spacing: 8
                        topPadding: 4
                        CodeBlockView {
                            width: turn.width
                            language: part.language
                            code: part.code
                            result: part.result
                        }
                        FailureNote {
                            width: turn.width
                            visible: part.failure !== undefined
                            message: part.failure !== undefined ? part.failure : ""
                        }
                    }
                }
            }
        }

        RowLayout {
            visible: presenter.endNote.length > 0
            width: turn.width
            spacing: 6
            SymbolIcon {
                visible: presenter.endNoteFailure
                name: "exclamationmark.triangle"
                color: OvranePalette.red
            }
            Text {
                objectName: "endNote"
                Layout.fillWidth: true
                text: presenter.endNote
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                Typeset.style: presenter.endNoteFailure ? TypeScale.body : TypeScale.footnote
                color: presenter.endNoteFailure ? OvranePalette.red : OvranePalette.textSecondary
            }
        }

        ProofStrip {
            visible: presenter.receipt.length > 0
            text: presenter.receipt
            onClicked: turn.showRecord()
        }
    }
}
