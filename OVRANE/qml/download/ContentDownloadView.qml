import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ovrane.Core
import Ovrane.Look
import Ovrane.Download

// The one place to start, follow and stop the download of what this computer
// still lacks: the missing packs with their size and the model-size picker,
// the running download with its progress and a stop button, the installer's
// failure, and the confirmation once everything is in place. "card" (the
// prepare page) draws a framed card with a title and a filled button; "form"
// (the settings window) a plain section with a plain button. Every instance
// follows the process's one installer, so a download started in one is
// followed in all.
Item {
    id: view

    property string style: "card"
    // The stored settings; empty when unset.
    property string modelFolder: ""
    property string knowledgeFolder: ""
    // The installer followed; the process's own unless a test gives another.
    property var installer: ContentInstaller
    readonly property alias presenter: presenter

    readonly property bool card: style === "card"
    readonly property int framePadding: card ? 16 : 0

    visible: presenter.block !== "none"
    implicitWidth: content.implicitWidth + 2 * framePadding
    implicitHeight: visible ? content.implicitHeight + 2 * framePadding : 0

    DownloadCardPresenter {
        id: presenter
        installer: view.installer
        style: view.style
        modelFolder: view.modelFolder
        knowledgeFolder: view.knowledgeFolder
    }

    // The application's platform colours, which the settings window draws with.
    SystemPalette { id: platform }

    // The platform's small caption text, and the note style of each look.
    readonly property font captionFont: Qt.font({ pointSize: 9 })
    // Texts carry pack titles and failure messages: always plain, never markup.
    component Note: Label {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        font: view.card ? TypeScale.callout.font : view.captionFont
        color: view.card ? OvranePalette.textSecondary : platform.windowText
        opacity: view.card ? 1.0 : 0.7
    }

    // The card's frame: the surface colour with a 1-pixel border inside its edge.
    Rectangle {
        objectName: "cardFrame"
        anchors.fill: parent
        visible: view.card
        radius: 16
        color: OvranePalette.surface
        border.color: OvranePalette.border
        border.width: 1
    }

    ColumnLayout {
        id: content
        x: view.framePadding
        y: view.framePadding
        width: view.width - 2 * view.framePadding
        spacing: 12

        Text {
            objectName: "cardTitle"
            visible: presenter.showTitle
            text: "모델과 자료 받기"
            Typeset.style: TypeScale.bodyStrong
            color: OvranePalette.textPrimary
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }

        // A download under way.
        ColumnLayout {
            visible: presenter.block === "progress"
            Layout.fillWidth: true
            spacing: 8

            ProgressBar {
                id: bar
                objectName: "progressBar"
                Layout.fillWidth: true
                from: 0
                to: 1
                value: presenter.fraction
                Accessible.name: "받는 중"
                Accessible.description: presenter.percentText
                background: Rectangle {
                    implicitHeight: 4
                    radius: 2
                    color: OvranePalette.border
                }
                contentItem: Item {
                    implicitHeight: 4
                    Rectangle {
                        width: bar.visualPosition * parent.width
                        height: parent.height
                        radius: 2
                        color: OvranePalette.accent
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Note {
                    objectName: "progressText"
                    text: presenter.progressText
                }
                Note {
                    objectName: "sizesText"
                    Layout.fillWidth: false
                    wrapMode: Text.NoWrap
                    text: presenter.sizesText
                }
            }
            FormButton {
                objectName: "stopButton"
                text: "멈추기"
                Accessible.name: text
                Accessible.description: "받은 데까지는 남아서, 다시 받으면 이어서 받아요"
                onClicked: presenter.stop()
            }
        }

        Note {
            objectName: "doneText"
            visible: presenter.block === "done"
            text: "다 받았어요. 이제 이 컴퓨터 안에서 답해요."
        }

        // The offer: the model size, what is missing, the last failure, the button.
        RowLayout {
            objectName: "modelPicker"
            visible: presenter.block === "offer" && presenter.showPicker
            enabled: presenter.pickerEnabled
            Layout.fillWidth: true
            spacing: 8
            Accessible.role: Accessible.Grouping
            Accessible.name: "받을 모델"

            Label {
                Layout.alignment: Qt.AlignTop
                topPadding: 2
                text: "모델"
                font: view.card ? TypeScale.callout.font : Qt.application.font
                color: view.card ? OvranePalette.textPrimary : platform.windowText
            }
            // A positioner, not a layout: a wrapping row's height follows its
            // width at once, where a layout kept the height that row had in a
            // narrower first pass and drew it under the button.
            Column {
                id: pickerRows
                Layout.fillWidth: true
                spacing: 2
                ButtonGroup { id: tiers }
                Repeater {
                    model: presenter.pickerRows
                    delegate: RadioButton {
                        id: row
                        required property var modelData
                        objectName: "tier:" + modelData.tier
                        width: pickerRows.width
                        ButtonGroup.group: tiers
                        checked: presenter.tier === modelData.tier
                        text: modelData.text
                        Accessible.name: text
                        onClicked: presenter.tier = modelData.tier
                        indicator: RadioMark { objectName: "tierIndicator"; control: row }
                        font: view.card ? TypeScale.callout.font : Qt.application.font
                        contentItem: Text {
                            leftPadding: row.indicator.width + row.spacing
                            verticalAlignment: Text.AlignVCenter
                            // A long row wraps in a narrow form rather than lose its end.
                            wrapMode: Text.Wrap
                            textFormat: Text.PlainText
                            text: row.text
                            font: row.font
                            color: view.card ? OvranePalette.textPrimary : platform.windowText
                        }
                    }
                }
            }
        }
        Note {
            objectName: "description"
            visible: presenter.block === "offer"
            text: presenter.description
        }
        Text {
            objectName: "failureText"
            visible: presenter.block === "offer" && presenter.hasFailure
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: presenter.failure
            textFormat: Text.PlainText
            font: view.card ? TypeScale.callout.font : view.captionFont
            color: OvranePalette.red
        }
        PrimaryButton {
            objectName: "downloadButton"
            visible: view.card && presenter.block === "offer"
            Layout.fillWidth: true
            text: presenter.buttonLabel
            enabled: presenter.buttonEnabled
            Accessible.name: text
            onClicked: presenter.download()
        }
        FormButton {
            objectName: "downloadButton"
            visible: !view.card && presenter.block === "offer"
            text: presenter.buttonLabel
            enabled: presenter.buttonEnabled
            Accessible.name: text
            onClicked: presenter.download()
        }

        Text {
            objectName: "footer"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: presenter.footer
            textFormat: Text.PlainText
            font: view.captionFont
            color: OvranePalette.textSecondary
        }
    }
}
