import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs
import Ovrane.Answer
import Ovrane.Window

// The sources and licences of the installable checkers, collapsed until
// opened; nothing at all when the catalog lists none.
ColumnLayout {
    id: view

    property alias installer: licences.installer
    property bool expanded: false

    visible: licences.shown
    spacing: 4

    ToolLicences { id: licences }

    AbstractButton {
        objectName: "licencesDisclosure"
        Accessible.name: WindowTexts.licencesTitle
        focusPolicy: Qt.TabFocus
        FocusRing { controlRadius: 4 }
        contentItem: RowLayout {
            spacing: 4
            SymbolIcon {
                name: "chevron.right"
                color: OvranePalette.textSecondary
                pointSize: 10
                rotation: view.expanded ? 90 : 0
            }
            Label {
                text: WindowTexts.licencesTitle
                font.pixelSize: 11
            }
        }
        onClicked: view.expanded = !view.expanded
    }

    ColumnLayout {
        visible: view.expanded
        Layout.topMargin: 4
        spacing: 4
        Repeater {
            model: licences.licences
            delegate: RowLayout {
                id: record
                required property var modelData
                spacing: 6
                Label { text: record.modelData.name; font.pixelSize: 11 }
                Label { text: record.modelData.license; font.pixelSize: 11; opacity: 0.7 }
                Label {
                    visible: record.modelData.link.length > 0
                    text: "<a href=\"" + record.modelData.link + "\">소스</a>"
                    textFormat: Text.StyledText
                    font.pixelSize: 11
                    Accessible.role: Accessible.Link
                    Accessible.name: record.modelData.name + " 소스 코드"
                    onLinkActivated: (link) => Qt.openUrlExternally(link)
                }
            }
        }
        Label {
            Layout.fillWidth: true
            text: WindowTexts.licencesNote
            font.pixelSize: 11
            opacity: 0.7
            wrapMode: Text.Wrap
        }
    }
}
