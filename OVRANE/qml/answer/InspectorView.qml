import QtQuick
import QtQuick.Controls
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs
import Ovrane.Answer

// The verification record of the selected turn: what the verdict means, the
// steps with their dots, details and diffs, and the sources. It only reads.
Rectangle {
    id: pane

    property ChatStore store: null
    property alias presenter: presenter

    color: OvranePalette.panel
    InspectorPresenter {
        id: presenter
        store: pane.store
    }
    Rectangle {
        width: 1
        height: parent.height
        color: OvranePalette.border
    }

    ScrollView {
        id: scroller
        anchors.fill: parent
        ScrollBar.vertical.policy: ScrollBar.AlwaysOn
        contentWidth: availableWidth

        Column {
            x: 16
            y: 16
            width: scroller.availableWidth - 32
            spacing: 24
            bottomPadding: 16

            Text {
                text: "검증 기록"
                Typeset.style: TypeScale.title2
                color: OvranePalette.textPrimary
                Accessible.role: Accessible.Heading
            }
            Text {
                visible: !presenter.hasTurn
                width: parent.width
                text: "질문을 보내면 여기에 검증 과정과 출처가 보여요."
                wrapMode: Text.Wrap
                Typeset.style: TypeScale.body
                color: OvranePalette.textSecondary
            }
            Rectangle {
                visible: presenter.note.length > 0
                width: parent.width
                height: visible ? noteText.implicitHeight + 24 : 0
                radius: 12
                color: OvranePalette.surfaceAlt
                Text {
                    id: noteText
                    objectName: "inspectorNote"
                    x: 12
                    y: 12
                    width: parent.width - 24
                    text: presenter.note
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    Typeset.style: TypeScale.footnote
                    color: OvranePalette.textPrimary
                }
            }
            Column {
                visible: presenter.steps.length > 0
                width: parent.width
                spacing: 12
                Repeater {
                    model: presenter.steps
                    Row {
                        objectName: "stepRow"
                        width: parent.width
                        spacing: 8
                        Accessible.role: Accessible.StaticText
                        Accessible.name: modelData.title + (modelData.detail !== undefined ? ", " + modelData.detail : "")
                        StepDot { y: 7; kind: modelData.kind }
                        Column {
                            width: parent.width - 14
                            spacing: 4
                            Text {
                                width: parent.width
                                text: modelData.title
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                Typeset.style: TypeScale.body
                                color: OvranePalette.textPrimary
                            }
                            TextEdit {
                                visible: modelData.detail !== undefined
                                width: parent.width
                                readOnly: true
                                selectByMouse: true
                                textFormat: TextEdit.PlainText
                                wrapMode: TextEdit.Wrap
                                text: modelData.detail !== undefined ? modelData.detail : ""
                                Typeset.style: TypeScale.codeSmall
                                color: modelData.kind === "failed" ? OvranePalette.textPrimary : OvranePalette.textSecondary
                            }
                            DiffView {
                                visible: modelData.diff.length > 0
                                width: parent.width
                                lines: modelData.diff
                            }
                        }
                    }
                }
            }
            Column {
                visible: presenter.sources.length > 0
                width: parent.width
                spacing: 8
                Text {
                    text: "출처"
                    Typeset.style: TypeScale.sectionLabel
                    color: OvranePalette.textSecondary
                }
                Repeater {
                    model: presenter.sources
                    Rectangle {
                        width: parent.width
                        height: card.implicitHeight + 24
                        radius: 12
                        color: OvranePalette.surface
                        border.color: OvranePalette.border
                        Column {
                            id: card
                            x: 12
                            y: 12
                            width: parent.width - 24
                            spacing: 2
                            Text {
                                width: parent.width
                                text: modelData.title
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                Typeset.style: TypeScale.bodyStrong
                                color: OvranePalette.textPrimary
                            }
                            Text {
                                visible: modelData.detail.length > 0
                                width: parent.width
                                text: modelData.detail
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                Typeset.style: TypeScale.codeSmall
                                color: OvranePalette.textSecondary
                            }
                        }
                    }
                }
            }
        }
    }
}
