import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Dialogs
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs
import Ovrane.Download
import Ovrane.FirstRun
import Ovrane.Answer
import Ovrane.Window
import Ovrane.Settings

// The settings window: model and knowledge folders, verification tools, theme,
// copy guard and the program's information with the update check.
PlatformForm {
    id: view

    property AppSettings settings: null
    // The application, which resolves the folders (none: nothing resolves).
    property OvraneApp app: null
    // The content installer the download section follows; the process's unless a test gives another.
    property var installer: ContentInstaller
    // Opens the licences window.
    signal licencesRequested()

    // Nothing of this is observed on disk: the window is built each time it
    // opens, and a changed setting asks again.
    SettingsPresenter {
        id: presenter
        modelSetting: view.settings ? view.settings.modelFolder : ""
        knowledgeSetting: view.settings ? view.settings.knowledgeFolder : ""
        installer: view.installer
        // A finished install may have added a folder: a new revision asks again.
        readonly property int contentRevision: view.installer ? view.installer.revision : 0
        modelResolved: view.app ? (contentRevision, view.app.modelFolderFor(modelSetting)) : ""
        knowledgeResolved: view.app ? (contentRevision, view.app.knowledgeFolderFor(knowledgeSetting)) : ""
        embedderFound: view.app ? (contentRevision, view.app.embedderFolder() !== "") : false
        openBase: view.app && knowledgeResolved !== "" ? view.app.openKnowledgeBase(knowledgeResolved) : ({})
    }

    implicitWidth: 480
    implicitHeight: scroll.contentHeight + 16

    // A confirmed picker: the setting becomes the chosen folder's path, unchecked
    // (the folder row and its notes tell whether it holds what it should).
    function folderChosen(which, url) {
        if (!view.settings) return
        if (which === "model") view.settings.modelFolder = presenter.localPath(url)
        else view.settings.knowledgeFolder = presenter.localPath(url)
    }

    FolderDialog {
        id: modelPicker
        objectName: "modelPicker"
        title: "config.json과 .safetensors 파일이 있는 모델 폴더를 골라 주세요."
        acceptLabel: "고르기"
        onAccepted: view.folderChosen("model", selectedFolder)
    }
    FolderDialog {
        id: knowledgePicker
        objectName: "knowledgePicker"
        title: "infra.sqlite(와 infra_vectors.f16.npy)가 있는 지식베이스 폴더를 골라 주세요."
        acceptLabel: "고르기"
        onAccepted: view.folderChosen("knowledge", selectedFolder)
    }

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth
        ColumnLayout {
            width: Math.min(scroll.availableWidth, 480)
            x: (scroll.availableWidth - width) / 2
            spacing: 16

            component Heading: Label { font.styleName: "Bold"; Layout.topMargin: 8; Accessible.role: Accessible.Heading }
            // A note: the caption size in the secondary foreground.
            component Note: Label { wrapMode: Text.Wrap; Layout.fillWidth: true; font.pointSize: 9; opacity: 0.7 }
            component FolderRow: ColumnLayout {
                id: folderRow
                property string label
                property string value
                Layout.fillWidth: true
                RowLayout {
                    Label { text: folderRow.label }
                    TextEdit {
                        Layout.fillWidth: true
                        text: folderRow.value
                        readOnly: true
                        selectByMouse: true
                        // A path in the code font; the sentence said when
                        // nothing is found in the text font.
                        font.family: folderRow.value.startsWith("/") ? TypeScale.codeFamily : TypeScale.family
                        font.pointSize: 9
                        wrapMode: Text.WrapAnywhere
                        color: palette.text
                    }
                }
            }

            Heading { text: "모델" }
            FolderRow { objectName: "modelValue"; label: "모델 폴더"; value: presenter.modelValue }
            Note { objectName: "modelNote"; text: presenter.modelNote }
            RowLayout {
                FormButton { text: "폴더 고르기…"; onClicked: modelPicker.open() }
                FormButton {
                    objectName: "modelReset"
                    text: "기본 위치로 되돌리기"
                    visible: view.settings && view.settings.modelFolder !== ""
                    onClicked: view.settings.modelFolder = ""
                }
            }

            // Shown only above a section that offers something.
            Heading { objectName: "downloadHeading"; text: "모델과 자료 받기"; visible: downloadCard.visible }
            ContentDownloadView {
                id: downloadCard
                objectName: "downloadCard"
                Layout.fillWidth: true
                style: "form"
                installer: view.installer
                modelFolder: view.settings ? view.settings.modelFolder : ""
                knowledgeFolder: view.settings ? view.settings.knowledgeFolder : ""
            }
            Note {
                objectName: "allContent"
                visible: presenter.allContentPresent
                text: "이 컴퓨터에 필요한 모델과 지식베이스가 모두 있어요."
            }

            Heading { text: "지식베이스" }
            FolderRow { objectName: "knowledgeValue"; label: "지식베이스 폴더"; value: presenter.knowledgeValue }
            Repeater {
                objectName: "knowledgeNotes"
                model: presenter.knowledgeNotes
                delegate: Note { required property string modelData; text: modelData }
            }
            RowLayout {
                FormButton { text: "폴더 고르기…"; onClicked: knowledgePicker.open() }
                FormButton {
                    objectName: "knowledgeReset"
                    text: "기본 위치로 되돌리기"
                    visible: view.settings && view.settings.knowledgeFolder !== ""
                    onClicked: view.settings.knowledgeFolder = ""
                }
            }

            Heading { text: "이 기기에서 쓸 수 있는 검증 도구" }
            Repeater {
                id: toolRows
                model: presenter.toolRows
                delegate: RowLayout {
                    required property var modelData
                    readonly property bool offersInstall: toolStatus.offersInstall
                    Layout.fillWidth: true
                    Label { text: modelData.title }
                    Item { Layout.fillWidth: true }
                    ToolStatusControl { id: toolStatus; tool: modelData.name }
                }
            }
            // What "설치하기" does is told only while some row offers it.
            Note {
                objectName: "toolNote"
                readonly property bool installOffered: {
                    for (let i = 0; i < toolRows.count; ++i)
                        if (toolRows.itemAt(i) && toolRows.itemAt(i).offersInstall) return true
                    return false
                }
                text: "답의 코드를 이 도구로 검사하고, 틀리면 한 번 고쳐서 다시 확인해요. 문법과 스키마를 확인할 뿐 실제 배포 결과를 보장하지는 않아요."
                      + (installOffered ? " 없는 도구는 “설치하기”를 누르면 회사 업데이트 서버에서 받아 OVRANE 전용 폴더에 넣어요. 관리자 암호는 필요 없고, 이 컴퓨터의 다른 프로그램에는 영향을 주지 않아요." : "")
            }

            Heading { text: "화면 테마" }
            Repeater {
                model: Theme.themes
                delegate: RadioButton {
                    id: option
                    required property var modelData
                    objectName: "theme-" + modelData.raw
                    checked: Theme.current === modelData.raw
                    text: modelData.title
                    Accessible.description: modelData.note
                    Layout.fillWidth: true
                    onClicked: Theme.current = modelData.raw
                    indicator: RadioMark {
                        objectName: "themeIndicator"
                        control: option
                        y: option.topPadding + 2
                    }
                    contentItem: ColumnLayout {
                        spacing: 2
                        Label {
                            leftPadding: option.indicator.width + option.spacing
                            text: option.modelData.title
                        }
                        Label {
                            leftPadding: option.indicator.width + option.spacing
                            Layout.fillWidth: true
                            text: option.modelData.note
                            wrapMode: Text.Wrap
                            font.pointSize: 9
                            opacity: 0.7
                        }
                    }
                }
            }

            Heading { text: "코드" }
            // On while unverified code asks before it is copied: the copy guard's
            // own setting, which the code block's "다시 묻지 않기" also turns off.
            Switch {
                id: copyGuard
                objectName: "copyGuard"
                text: "검증되지 않은 코드를 복사할 때 묻기"
                checked: !CopyGuard.off
                onToggled: CopyGuard.off = !checked
                FocusRing { control: copyGuard; controlRadius: 4 }
            }

            Heading { text: "정보" }
            RowLayout {
                spacing: 16
                OvraneOrbHero { objectName: "aboutOrb"; size: 88; orbState: "idle" }
                ColumnLayout {
                    spacing: 4
                    Label { text: "OVRANE"; font.styleName: "Bold"; font.pointSize: 15; Accessible.name: "오브란" }
                    Label { text: presenter.versionLine; opacity: 0.7 }
                    Label { objectName: "motto"; text: BrandTexts.slogan }
                    Label { text: "— 온디바이스 AI는 OVRANE —"; opacity: 0.7; Accessible.name: "온디바이스 AI, 오브란" }
                }
            }
            RowLayout {
                Label { text: "업데이트" }
                Item { Layout.fillWidth: true }
                BusyIndicator {
                    visible: presenter.updates.kind === "checking"
                    running: visible
                    implicitWidth: 20; implicitHeight: 20
                    Accessible.name: "확인하는 중"
                }
                FormButton {
                    objectName: "updateButton"
                    visible: presenter.updates.kind !== "checking"
                    text: presenter.updates.buttonTitle
                    Accessible.name: presenter.updates.buttonLabel
                    onClicked: presenter.updates.kind === "available" ? presenter.updates.openAvailable()
                                                                       : presenter.updates.check()
                }
            }
            Note { text: presenter.updates.note }
            RowLayout {
                Label { text: "오픈소스 라이선스" }
                Item { Layout.fillWidth: true }
                FormButton {
                    text: "보기…"
                    Accessible.name: "오픈소스 라이선스 보기"
                    onClicked: view.licencesRequested()
                }
            }
            Item { implicitHeight: 8 }
        }
    }
}
