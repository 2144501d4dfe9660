import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs
import Ovrane.Answer
import Ovrane.Window

// The sidebar: the application's name, the conversation row, the workspace
// section, the settings link and the on-device note.
Rectangle {
    id: sidebar

    required property ChatStore store
    signal settingsRequested()

    color: OvranePalette.panel

    ConversationPresenter {
        id: presenter
        store: sidebar.store
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 12
            Layout.bottomMargin: 12
            spacing: 8
            OrbMark { size: 20 }
            Text {
                text: "OVRANE"
                Typeset.style: TypeScale.calloutStrong
                font.letterSpacing: 0.3
                color: OvranePalette.textPrimary
                Accessible.name: "오브란"
            }
        }

        Flickable {
            id: list
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentHeight: entries.implicitHeight
            Accessible.role: Accessible.List
            Accessible.name: "주 메뉴"

            ColumnLayout {
                id: entries
                width: list.width
                spacing: 4

                RowLayout {
                    objectName: "conversationRow"
                    Layout.fillWidth: true
                    Layout.leftMargin: 12
                    Layout.rightMargin: 12
                    Layout.minimumHeight: 28
                    spacing: 8
                    SymbolIcon {
                        name: "bubble.left.and.text.bubble.right"
                        color: OvranePalette.accent
                        pointSize: 14
                    }
                    Text {
                        objectName: "conversationTitle"
                        Layout.fillWidth: true
                        text: presenter.conversationTitle
                        Typeset.style: TypeScale.subheadline
                        color: OvranePalette.textPrimary
                        maximumLineCount: 1
                        elide: Text.ElideRight
                    }
                }

                WorkspaceSection {
                    Layout.fillWidth: true
                    store: sidebar.store
                }

                SidebarButton {
                    objectName: "settingsLink"
                    Layout.fillWidth: true
                    label: "설정"
                    symbol: "gearshape"
                    onClicked: sidebar.settingsRequested()
                }
            }
        }

        OnDeviceNote {
            Layout.fillWidth: true
            Layout.margins: 12
        }
    }
}
