import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs
import Ovrane.Answer
import Ovrane.Window

// The sidebar's workspace: one row per added item with its remove button, the
// add button, and a notice when the engine will not read the items.
ColumnLayout {
    id: section

    required property ChatStore store

    spacing: 4

    WorkspacePresenter {
        id: presenter
        store: section.store
    }

    Text {
        Layout.leftMargin: 12
        Layout.topMargin: 12
        text: WindowTexts.workspaceHeader
        Typeset.style: TypeScale.sectionLabel
        color: OvranePalette.textSecondary
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    Repeater {
        model: presenter.rows
        delegate: RowLayout {
            id: row
            required property var modelData
            objectName: "workspaceRow:" + modelData.title
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            spacing: 6
            SymbolIcon {
                name: row.modelData.symbol
                color: OvranePalette.accent
                pointSize: 14
            }
            Text {
                Layout.fillWidth: true
                text: row.modelData.title
                Typeset.style: TypeScale.subheadline
                color: OvranePalette.textPrimary
                maximumLineCount: 1
                elide: Text.ElideMiddle
                HoverHandler { id: rowHover }
                ToolTip.visible: rowHover.hovered
                ToolTip.text: row.modelData.path
                ToolTip.delay: 600
            }
            AbstractButton {
                objectName: "remove:" + row.modelData.title
                enabled: presenter.controlsEnabled
                opacity: enabled ? 1 : 0.5
                implicitWidth: 18
                focusPolicy: Qt.TabFocus
                implicitHeight: 18
                Accessible.name: row.modelData.removeLabel
                FocusRing { controlRadius: 9 }
                contentItem: SymbolIcon {
                    name: "xmark.circle.fill"
                    color: OvranePalette.textSecondary
                }
                onClicked: presenter.remove(row.modelData.url)
            }
        }
    }

    WorkspaceAddButton {
        objectName: "sidebarAdd"
        Layout.fillWidth: true
        store: section.store
        style: "row"
    }

    Text {
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        visible: presenter.unsupportedShown
        text: WindowTexts.unsupportedNote
        Typeset.style: TypeScale.footnote
        color: OvranePalette.textSecondary
        wrapMode: Text.Wrap
    }

    Text {
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        visible: presenter.readingOffShown
        text: WindowTexts.readingOffNote
        Typeset.style: TypeScale.footnote
        color: OvranePalette.textSecondary
        wrapMode: Text.Wrap
    }
}
