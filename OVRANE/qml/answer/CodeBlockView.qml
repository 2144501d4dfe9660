import QtQuick
import QtQuick.Controls
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs
import Ovrane.Answer

// One fenced code block of an answer: language, badge and copy button; the
// numbered lines (20 until expanded) scrolling sideways; and the copy guard
// that asks before unverified code goes to the clipboard. Its own state
// (expanded, copied, the sheet) lives as long as the delegate keeps its index.
Rectangle {
    id: block

    required property string language
    required property string code
    property var result: ({})   // a badge map; empty while there is no result

    property bool expanded: false
    property bool copied: false
    property bool confirming: false
    property bool dontAskAgain: false
    readonly property int lineCount: CopyGuard.lineCount(code)
    readonly property bool hasResult: result !== undefined && result.kind !== undefined
    readonly property string guardReason: hasResult && result.guardReason
                                          ? result.guardReason : "검사 도구로 확인하지 못했어요. 적용 전에 직접 확인해 주세요."
    readonly property int shownLines: lines.rows.length
    signal announce(string text)

    objectName: "codeBlock"
    implicitHeight: column.implicitHeight
    radius: 12
    color: OvranePalette.surface
    clip: true

    // The copy button's action: unverified code asks first unless the guard is off.
    function requestCopy() {
        if (CopyGuard.asks(hasResult ? result : ({}))) confirming = true
        else copy()
    }
    function copy() {
        CopyGuard.copy(code)
        copied = true
        announce("복사했어요")
        // Each copy starts its own timer; the first to end clears the state.
        const timer = Qt.createQmlObject("import QtQuick; Timer { interval: 2000 }", block)
        timer.triggered.connect(() => { block.copied = false; timer.destroy() })
        timer.start()
    }
    function cancelGuard() { confirming = false }
    function confirmGuard() {
        if (dontAskAgain) CopyGuard.off = true
        confirming = false
        copy()
    }

    Column {
        id: column
        width: block.width

        Rectangle {
            width: parent.width
            height: 40
            color: OvranePalette.surface
            radius: 12
            Rectangle { width: parent.width; height: 12; y: parent.height - 12; color: OvranePalette.surface }
            // Left of the copy button however narrow the block: the language
            // keeps a few letters and the badge's label gives way, each cut
            // with an ellipsis.
            Row {
                id: header
                x: 12
                height: parent.height
                spacing: 8
                readonly property real room: Math.max(0, parent.width - x - copyButton.width - copyButton.anchors.rightMargin - 8)
                readonly property real badgeWanted: badgeLoader.item ? badgeLoader.item.implicitWidth + spacing : 0
                Text {
                    id: languageText
                    objectName: "codeLanguage"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, Math.max(Math.min(implicitWidth, 48), header.room - header.badgeWanted))
                    text: block.language.length > 0 ? block.language : "코드"
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    Typeset.style: TypeScale.codeSmall
                    color: OvranePalette.textSecondary
                }
                Loader {
                    id: badgeLoader
                    anchors.verticalCenter: parent.verticalCenter
                    active: block.hasResult
                    width: item ? Math.max(0, Math.min(item.implicitWidth, header.room - languageText.width - header.spacing)) : 0
                    visible: width >= 32
                    sourceComponent: VerifyBadgeView { result: block.result }
                }
            }
            AbstractButton {
                id: copyButton
                objectName: "copyButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                anchors.rightMargin: 2
                width: 36
                height: 36
                Accessible.name: block.copied ? "복사했어요" : "코드 복사"
                onClicked: block.requestCopy()
                contentItem: Item {
                    SymbolIcon {
                        anchors.centerIn: parent
                        name: block.copied ? "checkmark" : "doc.on.doc"
                        color: OvranePalette.accent
                    }
                }
            }
        }

        Flickable {
            id: body
            objectName: "codeBody"
            width: parent.width
            height: lines.implicitHeight + 24
            contentWidth: Math.max(width, lines.implicitWidth + 24)
            contentHeight: height
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            ScrollBar.horizontal: ScrollBar { policy: ScrollBar.AsNeeded }
            Rectangle { width: body.contentWidth; height: body.height; color: OvranePalette.well }
            Row {
                id: lines
                x: 12
                y: 12
                spacing: 12
                readonly property var rows: CopyGuard.rows(block.code, block.expanded)
                Column {
                    id: numbers
                    width: widest.advanceWidth
                    Accessible.ignored: true
                    TextMetrics {
                        id: widest
                        text: String(block.lineCount).replace(/[0-9]/g, "0")
                        font: TypeScale.codeSmall.font
                    }
                    Repeater {
                        model: lines.rows
                        Text {
                            width: numbers.width
                            height: 21
                            horizontalAlignment: Text.AlignRight
                            verticalAlignment: Text.AlignVCenter
                            text: modelData.number
                            Typeset.style: TypeScale.codeSmall
                            color: OvranePalette.gutter
                        }
                    }
                }
                Column {
                    objectName: "codeText"
                    Repeater {
                        model: lines.rows
                        // One row per line, never wrapped: the body scrolls sideways.
                        TextEdit {
                            height: 21
                            readOnly: true
                            selectByMouse: true
                            textFormat: TextEdit.PlainText
                            wrapMode: TextEdit.NoWrap
                            verticalAlignment: TextEdit.AlignVCenter
                            text: modelData.text
                            Typeset.style: TypeScale.code
                            color: modelData.comment ? OvranePalette.gutter : OvranePalette.textPrimary
                        }
                    }
                }
            }
        }

        AbstractButton {
            id: footer
            objectName: "codeFooter"
            visible: block.lineCount > 20
            width: parent.width
            height: visible ? 32 : 0
            text: block.expanded ? "접기" : "전체 " + block.lineCount + "줄 보기"
            Accessible.name: text
            onClicked: block.expanded = !block.expanded
            background: Rectangle { color: OvranePalette.surface }
            contentItem: Text {
                text: footer.text
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                Typeset.style: TypeScale.footnote
                color: OvranePalette.codeAccent
            }
        }
    }

    Popup {
        id: sheet
        objectName: "copyGuardSheet"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        visible: block.confirming
        width: 400
        padding: 24
        focus: true
        closePolicy: Popup.CloseOnEscape
        onOpened: sheetContent.forceActiveFocus()
        onClosed: block.confirming = false
        background: Rectangle { radius: 12; color: OvranePalette.surface; border.color: OvranePalette.border }
        // The cover over the window behind the sheet: the text colour, thinly,
        // so that it greys the light canvas and lifts the dark one alike (the
        // style's own faint black cannot show on the dark canvas).
        Overlay.modal: Item {
            Rectangle { anchors.fill: parent; color: OvranePalette.textPrimary; opacity: 0.07 }
        }
        // The sheet's controls (check box, buttons) take the theme's palette,
        // or their text stays dark on the night sheet.
        contentItem: PlatformForm {
            implicitWidth: sheetContent.implicitWidth
            implicitHeight: sheetContent.implicitHeight
            Column {
                id: sheetContent
                spacing: 16
                focus: true
                Keys.onReturnPressed: block.confirmGuard()
                Keys.onEnterPressed: block.confirmGuard()
                Keys.onEscapePressed: block.cancelGuard()
                Text {
                    text: "검증되지 않은 코드예요"
                    Typeset.style: TypeScale.title2
                    color: OvranePalette.textPrimary
                }
                Text {
                    objectName: "guardReason"
                    width: 352
                    text: block.guardReason
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    Typeset.style: TypeScale.body
                    color: OvranePalette.textSecondary
                }
                CheckBox {
                    objectName: "dontAskAgain"
                    text: "다시 묻지 않기"
                    checked: block.dontAskAgain
                    onToggled: block.dontAskAgain = checked
                }
                Row {
                    anchors.right: parent.right
                    spacing: 8
                    Button { objectName: "guardCancel"; text: "취소"; onClicked: block.cancelGuard() }
                    Button { objectName: "guardCopy"; text: "그래도 복사"; highlighted: true; onClicked: block.confirmGuard() }
                }
            }
        }
    }

    // The 1-pixel outline, drawn above the header and the body: a border of
    // the block itself would lie under them and show on no edge.
    Rectangle {
        objectName: "codeOutline"
        anchors.fill: parent
        z: 2
        radius: block.radius
        color: "transparent"
        border.color: OvranePalette.border
        border.width: 1
    }
}
