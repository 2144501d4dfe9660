import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs
import Ovrane.Download
import Ovrane.FirstRun
import Ovrane.Answer
import Ovrane.Window
import Ovrane.Settings

// The open-source licences: components inside the program, the models it uses,
// the knowledge base's notice and the downloadable tools, with the chosen
// record's full text.
PlatformForm {
    id: view

    // The knowledge folder in use, empty when none.
    property alias knowledgeFolder: licences.knowledgeFolder

    implicitWidth: 900
    implicitHeight: 640

    Licences {
        id: licences
        objectName: "licences"
        // Another record's text starts at its top.
        onSelectionChanged: detailScroll.contentItem.contentY = 0
    }
    // The notice may have changed while the window was in the background: a
    // file-date check, read again only when it differs.
    readonly property bool windowActive: Window.active
    onWindowActiveChanged: if (windowActive) licences.refresh()
    ToolLicences { id: tools }

    // The weight's own face: a bold request would embolden the bold face again.
    component Section: Label {
        font.styleName: "Bold"; topPadding: 10; bottomPadding: 4; leftPadding: 8; Layout.fillWidth: true; wrapMode: Text.Wrap
    }
    // From the keyboard: Tab reaches each record, Space or Return chooses
    // it, Up and Down move to the neighbouring record and choose it, Page
    // Up and Page Down page through the chosen record's text; the text pane
    // itself takes Tab and scrolls with the arrows, the page keys and Space.
    function stepRow(row, forward) {
        const next = row.nextItemInFocusChain(forward)
        if (!next || next.objectName !== "licenceRow") return
        next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
        licences.selection = next.record.id
    }
    function scrollDetail(by) {
        const f = detailScroll.contentItem
        f.contentY = Math.max(0, Math.min(f.contentHeight - f.height, f.contentY + by))
    }
    readonly property real detailPage: Math.max(40, detailScroll.height - 40)

    // The chosen row on the soft accent, its texts in the text colours, so
    // both lines keep their contrast in either theme.
    component Row: ItemDelegate {
        id: row
        required property var record
        objectName: "licenceRow"
        Layout.fillWidth: true
        highlighted: licences.selection === record.id
        Accessible.name: record.accessibleName || ""
        focusPolicy: Qt.StrongFocus
        // Inside the row: the list clips at its sides.
        FocusRing { anchors.margins: 2; controlRadius: 4 }
        Keys.onDownPressed: view.stepRow(row, true)
        Keys.onUpPressed: view.stepRow(row, false)
        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_PageDown) view.scrollDetail(view.detailPage)
            else if (event.key === Qt.Key_PageUp) view.scrollDetail(-view.detailPage)
            else return
            event.accepted = true
        }
        background: Rectangle {
            color: row.highlighted ? OvranePalette.accentSoft : row.down || row.hovered ? OvranePalette.well : "transparent"
        }
        contentItem: ColumnLayout {
            spacing: 2
            Label {
                objectName: "recordName"
                text: row.record.name || ""
                color: OvranePalette.textPrimary
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Label {
                objectName: "recordSubtitle"
                text: row.record.subtitle || ""
                color: OvranePalette.textSecondary
                font.pointSize: 9
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
        onClicked: licences.selection = record.id
    }

    SplitView {
        anchors.fill: parent
        ScrollView {
            SplitView.minimumWidth: 240
            SplitView.preferredWidth: 280
            SplitView.maximumWidth: 360
            contentWidth: availableWidth
            ColumnLayout {
                width: parent.width
                spacing: 0
                Section { text: "앱에 들어 있는 것" }
                Repeater { model: licences.appItems; delegate: Row { required property var modelData; record: modelData } }
                Section { text: "앱이 쓰는 모델 (앱에 들어 있지 않음)" }
                Repeater { model: licences.modelItems; delegate: Row { required property var modelData; record: modelData } }
                Section {
                    text: "앱이 쓰는 지식베이스 (앱에 들어 있지 않음)"
                    visible: licences.knowledgeItem.id !== undefined
                }
                Row {
                    visible: licences.knowledgeItem.id !== undefined
                    record: licences.knowledgeItem
                }
                Section { text: "누르면 받는 검증 도구"; visible: tools.shown }
                Label {
                    visible: tools.shown
                    text: "설정 > 검증 도구에서 “설치하기”를 누를 때만 받는 프로그램이에요. 회사 서버는 공식 배포 파일을 그대로 옮겨 두었고, 소스는 같은 버전 링크에 있어요."
                    wrapMode: Text.Wrap; font.pointSize: 9; color: OvranePalette.textSecondary; Layout.fillWidth: true; padding: 8
                }
                Repeater {
                    model: tools.licences
                    delegate: RowLayout {
                        required property var modelData
                        Layout.fillWidth: true
                        Layout.margins: 8
                        ColumnLayout {
                            spacing: 2
                            Label { text: modelData.name }
                            Label { text: modelData.license; font.pointSize: 9; color: OvranePalette.textSecondary }
                        }
                        Item { Layout.fillWidth: true }
                        Label {
                            visible: modelData.link !== ""
                            text: "<a href=\"" + modelData.link + "\">소스</a>"
                            font.pointSize: 9
                            linkColor: palette.highlight
                            Accessible.name: modelData.name + " 소스 코드"
                            onLinkActivated: link => Qt.openUrlExternally(link)
                        }
                    }
                }
            }
        }

        Item {
            ColumnLayout {
                anchors.centerIn: parent
                visible: licences.detail.id === undefined
                spacing: 8
                SymbolIcon {
                    objectName: "licencePlaceholderSymbol"
                    name: "doc.text"
                    pointSize: 28
                    color: OvranePalette.textSecondary
                    Layout.alignment: Qt.AlignHCenter
                }
                Label {
                    objectName: "licencePlaceholder"
                    text: licences.placeholder
                    Layout.alignment: Qt.AlignHCenter
                }
            }
            ScrollView {
                id: detailScroll
                objectName: "licenceDetailScroll"
                anchors.fill: parent
                visible: licences.detail.id !== undefined
                contentWidth: availableWidth
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.Pane
                Keys.onPressed: (event) => {
                    const line = 24
                    switch (event.key) {
                    case Qt.Key_Down: view.scrollDetail(line); break
                    case Qt.Key_Up: view.scrollDetail(-line); break
                    case Qt.Key_PageDown: view.scrollDetail(view.detailPage); break
                    case Qt.Key_PageUp: view.scrollDetail(-view.detailPage); break
                    case Qt.Key_Space:
                        view.scrollDetail(event.modifiers & Qt.ShiftModifier ? -view.detailPage : view.detailPage)
                        break
                    case Qt.Key_Home: view.scrollDetail(-detailScroll.contentItem.contentHeight); break
                    case Qt.Key_End: view.scrollDetail(detailScroll.contentItem.contentHeight); break
                    default: return
                    }
                    event.accepted = true
                }
                ColumnLayout {
                    width: parent.width - 40
                    x: 20; y: 20
                    spacing: 12
                    Label { objectName: "licenceTitle"; text: licences.detail.name || ""; font.styleName: "Bold"; font.pointSize: 17 }
                    GridLayout {
                        columns: 2; columnSpacing: 12; rowSpacing: 4
                        Label { text: "버전"; color: OvranePalette.textSecondary }
                        TextEdit {
                            text: licences.detail.version || ""; readOnly: true; selectByMouse: true; color: palette.text
                            font.family: TypeScale.family
                        }
                        Label { text: "라이선스"; color: OvranePalette.textSecondary }
                        Label { text: licences.detail.license || "" }
                        Label { text: "출처"; color: OvranePalette.textSecondary }
                        Label {
                            text: licences.detail.link ? "<a href=\"" + licences.detail.link + "\">" + licences.detail.source + "</a>"
                                                       : (licences.detail.source || "")
                            textFormat: licences.detail.link ? Text.StyledText : Text.PlainText
                            linkColor: palette.highlight
                            onLinkActivated: link => Qt.openUrlExternally(link)
                        }
                    }
                    Label { text: licences.detail.usage || ""; wrapMode: Text.Wrap; Layout.fillWidth: true }
                    Rectangle {
                        visible: licences.detail.hasChanges === true
                        Layout.fillWidth: true
                        implicitHeight: changes.implicitHeight + 20
                        radius: 8
                        color: OvranePalette.well
                        ColumnLayout {
                            id: changes
                            x: 10; y: 10; width: parent.width - 20
                            spacing: 4
                            Label { text: "바꾼 내용"; font.styleName: "Bold" }
                            Label { text: licences.detail.changes || ""; wrapMode: Text.Wrap; Layout.fillWidth: true }
                        }
                    }
                    Rectangle { objectName: "licenceDivider"; Layout.fillWidth: true; implicitHeight: 1; color: OvranePalette.border }
                    TextEdit {
                        Layout.fillWidth: true
                        text: licences.detail.text || ""
                        readOnly: true; selectByMouse: true; wrapMode: Text.Wrap
                        font.family: TypeScale.codeFamily; font.pointSize: 9
                        color: palette.text
                        Accessible.name: (licences.detail.name || "") + " 라이선스 원문"
                    }
                }
            }
            // Beside the pane, not in it: what a scroll view holds scrolls.
            FocusRing { control: detailScroll; anchors.fill: detailScroll; anchors.margins: 2; controlRadius: 4 }
        }
    }
}
