import QtQuick
import QtQuick.Controls
import QtQuick.Window
import QtQuick.Layouts
import QtQuick.Dialogs
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs
import Ovrane.Answer
import Ovrane.Window

// Adds folders or files to the workspace through the file dialogs. Linux
// dialogs choose either folders or files, so the button first asks which.
// Disabled while an answer runs. `style` "row" is the sidebar's labelled
// button, "icon" the composer's plus.
AbstractButton {
    id: button

    required property ChatStore store
    property string style: "icon"
    // The dialogs, for tests that drive them.
    readonly property alias folderDialog: folderDialog
    readonly property alias fileDialog: fileDialog
    readonly property alias chooser: chooser
    // Where the keyboard goes when a dialog closes; unless told, back where
    // it was when the button was pressed.
    property Item focusAfter: null
    property Item focusBefore: null

    function giveBackFocus() {
        const target = focusAfter ? focusAfter : (focusBefore ? focusBefore : button)
        target.forceActiveFocus(Qt.OtherFocusReason)
    }

    enabled: presenter.controlsEnabled
    opacity: enabled ? 1 : 0.5
    // Reached with Tab; a click leaves the keyboard where it was.
    focusPolicy: Qt.TabFocus
    implicitWidth: style === "row" ? rowContent.implicitWidth + 24 : 32
    implicitHeight: style === "row" ? Math.max(28, rowContent.implicitHeight) : 32
    Accessible.name: WindowTexts.addLabel
    ToolTip.visible: style === "icon" && hovered
    ToolTip.text: WindowTexts.addTooltip
    ToolTip.delay: 600

    WorkspacePresenter {
        id: presenter
        store: button.store
    }

    contentItem: Item {
        SymbolIcon {
            anchors.centerIn: parent
            visible: button.style === "icon"
            name: "plus"
            color: OvranePalette.textPrimary
            pointSize: 15
            weight: Font.DemiBold
        }
        RowLayout {
            id: rowContent
            visible: button.style === "row"
            anchors.fill: parent
            anchors.leftMargin: 12
            spacing: 8
            SymbolIcon {
                name: "plus"
                color: OvranePalette.accent
                pointSize: 14
            }
            Text {
                Layout.fillWidth: true
                text: WindowTexts.addLabel
                Typeset.style: TypeScale.subheadline
                color: OvranePalette.textPrimary
            }
        }
    }

    FocusRing { controlRadius: button.style === "icon" ? 16 : 6 }

    // At the button, so that it opens in the same place from the keyboard as
    // from a click.
    onClicked: {
        focusBefore = button.Window.activeFocusItem
        chooser.popup(button, 0, button.height)
    }

    Menu {
        id: chooser
        objectName: "addChooser"
        MenuItem {
            text: "폴더 고르기…"
            onTriggered: folderDialog.open()
        }
        MenuItem {
            text: "파일 고르기…"
            onTriggered: fileDialog.open()
        }
    }

    FolderDialog {
        id: folderDialog
        title: WindowTexts.dialogMessage
        acceptLabel: WindowTexts.dialogAccept
        onAccepted: presenter.add([selectedFolder])
        onVisibleChanged: if (!visible) button.giveBackFocus()
    }

    FileDialog {
        id: fileDialog
        title: WindowTexts.dialogMessage
        acceptLabel: WindowTexts.dialogAccept
        fileMode: FileDialog.OpenFiles
        onAccepted: presenter.add(selectedFiles)
        onVisibleChanged: if (!visible) button.giveBackFocus()
    }
}
