import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs
import Ovrane.Answer
import Ovrane.Window

// The conversation pane: above, a scrolling column with the preview notice
// and the empty state or the turns; below, the status line, the composer and
// the key hint. Both share one reading width of at most 720, centred.
Item {
    id: chat

    required property ChatStore store
    readonly property string lastAnswer: turns.count > 0 && turns.itemAt(turns.count - 1)
                                         ? turns.itemAt(turns.count - 1).answer : ""
    readonly property real columnWidth: Math.min(720, Math.max(0, width - 64))

    ConversationPresenter {
        id: presenter
        store: chat.store
        // Keeps the end of the last turn in sight while its text changes. The
        // text lays out after the change, so the scroll is repeated while the
        // content grows from it.
        onFollowAnswer: {
            followWindow.restart()
            Qt.callLater(chat.followLastTurn)
        }
    }

    Timer {
        id: followWindow
        interval: 250
    }

    // A new conversation starts at its top (the preview notice, the empty state).
    Connections {
        target: chat.store
        function onTurnsReset() {
            followWindow.stop()
            scroller.contentY = 0
        }
    }

    function focusComposer() { composer.takeFocus() }

    // Whether the view stood at the end of the conversation when it last
    // scrolled (by the user or by following an answer). A change of width (the
    // record opening beside it) wraps the text anew; from the end, the end
    // stays in sight. A conversation never scrolled stays at its top.
    property bool atEnd: false

    function followLastTurn() {
        if (turns.count === 0) return
        const last = turns.itemAt(turns.count - 1)
        if (!last) return
        const bottom = last.mapToItem(scroller.contentItem, 0, last.height).y
        scroller.contentY = Math.max(0, Math.min(bottom - scroller.height,
                                                 scroller.contentHeight - scroller.height))
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Flickable {
            id: scroller
            objectName: "conversationScroller"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: width
            contentHeight: column.height + 48 + 24
            // While following, a change of the content or of the view's own height
            // (the status line coming in) keeps the end in sight, and the window
            // lasts until the layout has settled.
            onContentHeightChanged: if (followWindow.running) {
                chat.followLastTurn()
                followWindow.restart()
            }
            onHeightChanged: if (followWindow.running) chat.followLastTurn()
            // The last turn's end is 24 above the content's end when followed.
            onContentYChanged: chat.atEnd = contentY + height >= contentHeight - 32
            onWidthChanged: if (chat.atEnd && turns.count > 0) {
                chat.followLastTurn()
                followWindow.restart()
            }
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

            Column {
                id: column
                x: (scroller.width - width) / 2
                y: 48
                width: chat.columnWidth
                spacing: 48

                PreviewBanner {
                    objectName: "previewBanner"
                    width: column.width
                    visible: presenter.previewBannerShown
                }

                EmptyStateView {
                    width: column.width
                    visible: presenter.emptyStateShown
                    examples: presenter.examples
                    onFill: (text) => presenter.fill(text)
                }

                Repeater {
                    id: turns
                    model: presenter.turns
                    delegate: TurnView {
                        width: column.width
                        store: chat.store
                        onShowRecord: presenter.showRecord(turnId)
                    }
                }
            }
        }

        ColumnLayout {
            id: bottomBar
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: true
            Layout.maximumWidth: 720
            Layout.leftMargin: 32
            Layout.rightMargin: 32
            Layout.bottomMargin: 24
            spacing: 8

            StatusBarView {
                id: status
                Layout.fillWidth: true
                visible: opacity > 0
                opacity: presenter.statusShown ? 1 : 0
                stageKind: presenter.stageKind
                label: presenter.statusLabel
                text: presenter.statusText
                orbState: presenter.statusOrb
                accessibleName: presenter.statusAccessibleName
                // Fades with a change of stage, not with a new text in one stage.
                Behavior on opacity { NumberAnimation { duration: 160; easing.type: Easing.OutCubic } }
            }

            ComposerView {
                id: composer
                objectName: "composer"
                Layout.fillWidth: true
                store: chat.store
            }

            Text {
                Layout.alignment: Qt.AlignHCenter
                text: WindowTexts.keyHint
                Typeset.style: TypeScale.footnote
                color: OvranePalette.textSecondary
            }
        }
    }
}
