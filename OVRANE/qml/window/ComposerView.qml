import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs
import Ovrane.Answer
import Ovrane.Window

// The question composer: the workspace chips, the add button, the text (Return
// sends, Shift+Return breaks the line) and the send or stop button.
Rectangle {
    id: composer

    required property ChatStore store
    readonly property bool focused: edit.activeFocus
    property alias textArea: edit

    // The keyboard goes to the text (when the window is first shown, and
    // after the first-run pages or a dialog gave it back).
    function takeFocus() { edit.forceActiveFocus(Qt.OtherFocusReason) }

    implicitHeight: Math.max(56, layout.implicitHeight)
    radius: 16
    color: OvranePalette.surface
    border.color: focused ? OvranePalette.accent : OvranePalette.textTertiary
    border.width: focused ? 2 : 1.5

    // A click anywhere on the frame that no control takes (above or below
    // the text line, beside it) puts the keyboard in the text.
    MouseArea {
        objectName: "composerFrame"
        anchors.fill: parent
        onPressed: edit.forceActiveFocus(Qt.MouseFocusReason)
    }

    ComposerPresenter {
        id: presenter
        store: composer.store
        textItem: edit
        preedit: edit.preeditText
    }

    ColumnLayout {
        id: layout
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        spacing: 0

        WorkspaceChips {
            Layout.fillWidth: true
            Layout.topMargin: 12
            Layout.leftMargin: 8
            Layout.rightMargin: 8
            visible: presenter.chipsShown
            store: composer.store
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            WorkspaceAddButton {
                objectName: "composerAdd"
                focusAfter: edit
                Layout.alignment: Qt.AlignBottom
                Layout.bottomMargin: 12
                store: composer.store
            }

            Item {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignBottom
                Layout.topMargin: 16
                Layout.bottomMargin: 16
                implicitHeight: presenter.frameHeight

                Text {
                    objectName: "placeholder"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    visible: presenter.placeholderShown
                    text: presenter.placeholder
                    Typeset.style: TypeScale.bodyLarge
                    color: OvranePalette.textSecondary
                    elide: Text.ElideRight
                    Accessible.ignored: true
                }

                Flickable {
                    id: flick
                    anchors.fill: parent
                    contentWidth: width
                    contentHeight: edit.contentHeight
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    interactive: contentHeight > height

                    TextEdit {
                        id: edit
                        objectName: "composerText"
                        width: flick.width
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.Wrap
                        selectByMouse: true
                        font: TypeScale.bodyLarge.font
                        color: OvranePalette.textPrimary
                        selectionColor: OvranePalette.accentSoft
                        selectedTextColor: OvranePalette.textPrimary
                        cursorDelegate: Rectangle {
                            width: 1.5
                            color: OvranePalette.accent
                            visible: edit.cursorVisible
                        }
                        Accessible.role: Accessible.EditableText
                        Accessible.name: "오브란에게 질문하기"
                        activeFocusOnTab: true

                        Component.onCompleted: {
                            text = composer.store.draft
                            Qt.callLater(edit.forceActiveFocus)
                        }
                        onTextChanged: {
                            if (composer.store.draft !== text) composer.store.draft = text
                            presenter.measured(contentHeight)
                        }
                        onContentHeightChanged: presenter.measured(contentHeight)
                        onCursorRectangleChanged: {
                            // Keeps the insertion point visible once the text scrolls.
                            if (cursorRectangle.y < flick.contentY) flick.contentY = cursorRectangle.y
                            else if (cursorRectangle.y + cursorRectangle.height > flick.contentY + flick.height)
                                flick.contentY = cursorRectangle.y + cursorRectangle.height - flick.height
                        }

                        function breakLine() {
                            if (selectedText.length > 0) remove(selectionStart, selectionEnd)
                            insert(cursorPosition, "\n")
                        }
                        Keys.onReturnPressed: (event) => {
                            if (!presenter.returnPressed(event.modifiers)) edit.breakLine()
                            event.accepted = true
                        }
                        Keys.onEnterPressed: (event) => {
                            if (!presenter.returnPressed(event.modifiers)) edit.breakLine()
                            event.accepted = true
                        }
                        // Tab and Shift+Tab move the focus; the question gets no tab characters.
                        Keys.onTabPressed: (event) => {
                            edit.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                            event.accepted = true
                        }
                        Keys.onBacktabPressed: (event) => {
                            edit.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                            event.accepted = true
                        }
                    }
                }

                Connections {
                    target: composer.store
                    function onDraftChanged() {
                        if (edit.text !== composer.store.draft) {
                            edit.text = composer.store.draft
                            edit.cursorPosition = edit.length
                        }
                    }
                }
            }

            AbstractButton {
                id: sendOrStop
                objectName: presenter.stopShown ? "stopButton" : "sendButton"
                Layout.alignment: Qt.AlignBottom
                Layout.bottomMargin: 8
                implicitWidth: 40
                implicitHeight: 40
                enabled: presenter.stopShown || presenter.sendEnabled
                opacity: presenter.stopShown || presenter.sendEnabled ? 1 : 0.5
                // Reached with Tab; a click leaves the keyboard with the text.
                focusPolicy: Qt.TabFocus
                Accessible.name: presenter.stopShown ? "답하기 멈추기" : "보내기"
                FocusRing { controlRadius: 20 }
                contentItem: Item {
                    Rectangle {
                        anchors.fill: parent
                        radius: width / 2
                        visible: !presenter.stopShown
                        color: OvranePalette.accent
                    }
                    SymbolIcon {
                        anchors.centerIn: parent
                        name: presenter.stopShown ? "stop.fill" : "arrow.up"
                        color: presenter.stopShown ? OvranePalette.accent : OvranePalette.onAccent
                        pointSize: 15
                        weight: Font.Bold
                    }
                }
                onClicked: presenter.stopShown ? presenter.stop() : presenter.send()
            }
        }
    }
}
