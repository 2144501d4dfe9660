import QtQuick
import Ovrane
import OvraneGallery

// A finished turn whose code block failed its check, in one of three
// pictures the fixture names: "turn" (the turn alone), "guard" (the turn with
// the copy guard sheet open) or "inspector" (the record with the fix's diff).
Item {
    id: sample

    property string view: "turn"
    implicitHeight: 640

    GalleryConversation {
        id: conversation
        state: "failed"
    }

    function find(item, name) {
        if (item.objectName === name) return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = find(item.children[i], name)
            if (found) return found
        }
        return null
    }

    TurnView {
        id: turn
        visible: sample.view !== "inspector"
        x: 16
        y: 16
        width: sample.width - 32
        store: conversation.store
        turnId: conversation.turnId
        answer: ""
        // The sheet centres itself over the window, so it opens once the turn
        // is in a window that has its size.
        readonly property bool inWindow: Window.window !== null && Window.width > 1 && Window.height > 1
        onInWindowChanged: {
            if (!inWindow || sample.view !== "guard") return
            const block = sample.find(turn, "codeBlock")
            if (block) block.requestCopy()
        }
    }

    InspectorView {
        visible: sample.view === "inspector"
        anchors.fill: parent
        store: conversation.store
    }
}
