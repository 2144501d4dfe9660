import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Layouts
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs
import Ovrane.Download
import Ovrane.FirstRun

// The second first-run page: what stays on this computer, the download of
// what is missing, the state of the model (pre-loaded while the page shows),
// the knowledge base and the checker tools, and the start button. Return
// presses the start button unless a focused control takes the key.
FocusScope {
    id: page

    // The user pressed "시작하기"; nothing needs to be installed or loaded first.
    signal start()
    // The stored settings (their folder texts); none in a bare preview.
    property AppSettings settings: null
    // The content installer followed (the process's own unless a test gives
    // another); each new revision (a pack installed) restarts the pre-load.
    property var installer: ContentInstaller
    readonly property alias downloadCard: downloadCard
    readonly property alias presenter: presenter
    readonly property alias startButton: startButton

    focus: true

    PreparePresenter {
        id: presenter
        objectName: "preparePresenter"
        modelFolder: page.settings ? page.settings.modelFolder : ""
        knowledgeFolder: page.settings ? page.settings.knowledgeFolder : ""
        contentRevision: page.installer ? page.installer.revision : 0
    }

    // Keys work without a click first: the page takes the focus when it shows
    // and whenever its window becomes active with the focus nowhere in it.
    readonly property bool windowActive: Window.active
    onWindowActiveChanged: {
        if (!windowActive) return
        // Back from elsewhere: the rows read the disk again (a tool may have been installed).
        presenter.refresh()
        if (!page.activeFocus) page.forceActiveFocus()
    }
    Component.onCompleted: {
        page.forceActiveFocus()
        presenter.preloadModel()
    }
    Component.onDestruction: presenter.cancelPreload()

    // Return presses start, but not as a repeat of a Return still held from
    // the brand page, and not while a control of the download card has the
    // keys (the card's buttons do not take Return themselves).
    Keys.onReturnPressed: (event) => {
        if (event.isAutoRepeat || page.focusInCard()) return
        startButton.clicked()
    }
    function focusInCard() {
        for (let item = page.Window.activeFocusItem; item; item = item.parent) {
            if (item === downloadCard) return true
        }
        return false
    }

    Rectangle {
        anchors.fill: parent
        color: OvranePalette.canvas
    }

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth
        ScrollBar.vertical.policy: ScrollBar.AlwaysOn

        ColumnLayout {
            id: column
            x: Math.max(24, (scroll.availableWidth - width) / 2)
            y: 48
            width: Math.min(560, Math.max(0, scroll.availableWidth - 48))
            spacing: 24

            // The scroll view's content ends 48 below the column.
            Component.onCompleted: scroll.contentHeight = Qt.binding(() => column.implicitHeight + 96)

            OvraneMark { size: 24 }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 12
                Text {
                    Layout.fillWidth: true
                    text: "OVRANE을 준비할게요"
                    Typeset.style: TypeScale.display
                    color: OvranePalette.textPrimary
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.Heading
                    Accessible.name: "오브란을 준비할게요"
                }
                Text {
                    Layout.fillWidth: true
                    text: "질문과 코드는 이 컴퓨터 밖으로 나가지 않아요."
                    Typeset.style: TypeScale.body
                    color: OvranePalette.textSecondary
                    wrapMode: Text.Wrap
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 12

                ContentDownloadView {
                    id: downloadCard
                    objectName: "downloadCard"
                    Layout.fillWidth: true
                    style: "card"
                    installer: page.installer
                    modelFolder: presenter.modelFolder
                    knowledgeFolder: presenter.knowledgeFolder
                }

                PrepareRowCard {
                    objectName: "modelRow"
                    spoken: presenter.modelName + "\n" + presenter.modelLine

                    // Name and size on one text baseline.
                    RowLayout {
                        Layout.fillWidth: true
                        Text {
                            Layout.alignment: Qt.AlignBaseline
                            text: presenter.modelName
                            Typeset.style: TypeScale.bodyStrong
                            color: OvranePalette.textPrimary
                            Accessible.ignored: true
                        }
                        Item { Layout.fillWidth: true }
                        Text {
                            objectName: "weightSize"
                            Layout.alignment: Qt.AlignBaseline
                            visible: presenter.weightSize.length > 0
                            text: presenter.weightSize
                            Typeset.style: TypeScale.footnote
                            color: OvranePalette.textSecondary
                            Accessible.ignored: true
                        }
                    }
                    Text {
                        objectName: "modelLine"
                        Layout.fillWidth: true
                        text: presenter.modelLine
                        textFormat: Text.PlainText
                        Typeset.style: TypeScale.footnote
                        color: OvranePalette.textSecondary
                        wrapMode: Text.Wrap
                        Accessible.ignored: true
                    }
                    ProgressBar {
                        objectName: "modelProgress"
                        Layout.fillWidth: true
                        visible: presenter.modelProgress
                        indeterminate: true
                        implicitHeight: 4
                        palette.dark: OvranePalette.accent
                        palette.highlight: OvranePalette.accent
                        Accessible.name: "모델 불러오는 중"
                    }
                }

                PrepareRow {
                    objectName: "knowledgeRow"
                    title: "지식베이스"
                    detail: presenter.knowledgeDetail
                }
                PrepareRow {
                    objectName: "toolsRow"
                    title: "검증 도구"
                    detail: presenter.toolsDetail
                }
            }

            PrimaryButton {
                id: startButton
                objectName: "startButton"
                Layout.fillWidth: true
                text: "시작하기"
                onClicked: page.start()
            }
        }
    }
}
