import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs
import Ovrane.Answer
import Ovrane.Window

// The workspace items above the composer's text, one chip each with its
// remove button, in a row that scrolls sideways.
Flickable {
    id: chips

    required property ChatStore store

    implicitHeight: row.implicitHeight
    contentWidth: row.implicitWidth
    contentHeight: height
    flickableDirection: Flickable.HorizontalFlick
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    Accessible.role: Accessible.Grouping
    Accessible.name: WindowTexts.chipsLabel

    WorkspacePresenter {
        id: presenter
        store: chips.store
    }

    RowLayout {
        id: row
        spacing: 8
        Repeater {
            model: presenter.chips
            delegate: Rectangle {
                id: chip
                required property var modelData
                objectName: "chip:" + modelData.label
                implicitWidth: chipRow.implicitWidth + 12
                implicitHeight: Math.max(28, chipRow.implicitHeight)
                radius: height / 2
                color: OvranePalette.accentSoft
                border.color: OvranePalette.border
                border.width: 1
                HoverHandler { id: chipHover }
                ToolTip.visible: chipHover.hovered
                ToolTip.text: modelData.path
                ToolTip.delay: 600

                RowLayout {
                    id: chipRow
                    anchors.verticalCenter: parent.verticalCenter
                    x: 8
                    spacing: 4
                    WorkspaceNameLabel {
                        label: chip.modelData.label
                        symbol: chip.modelData.symbol
                        accessibleName: chip.modelData.accessibleName
                    }
                    AbstractButton {
                        objectName: "chipRemove:" + chip.modelData.label
                        enabled: presenter.controlsEnabled
                        opacity: enabled ? 1 : 0.5
                        implicitWidth: 16
                        implicitHeight: 16
                        focusPolicy: Qt.TabFocus
                        Accessible.name: chip.modelData.removeLabel
                        FocusRing { controlRadius: 8 }
                        contentItem: SymbolIcon {
                            name: "xmark"
                            color: OvranePalette.textSecondary
                            pointSize: 10
                            weight: Font.Bold
                        }
                        onClicked: presenter.remove(chip.modelData.url)
                    }
                }
            }
        }
    }
}
