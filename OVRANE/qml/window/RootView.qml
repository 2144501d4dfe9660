import QtQuick
import QtQuick.Controls
import Ovrane

// The main window's frame: the sidebar, the conversation on the window's
// background (files dropped on it join the workspace unless an answer runs),
// and the inspector while it is shown.
SplitView {
    id: root

    required property ChatStore store
    readonly property string lastAnswer: chat.lastAnswer
    signal settingsRequested()

    orientation: Qt.Horizontal
    handle: Rectangle {
        implicitWidth: 1
        color: OvranePalette.border
    }

    Sidebar {
        objectName: "sidebar"
        SplitView.minimumWidth: 220
        SplitView.preferredWidth: 272
        SplitView.maximumWidth: 320
        store: root.store
        onSettingsRequested: root.settingsRequested()
    }

    Rectangle {
        SplitView.fillWidth: true
        SplitView.minimumWidth: 200
        color: OvranePalette.canvas

        ChatView {
            id: chat
            anchors.fill: parent
            store: root.store
        }

        WorkspacePresenter {
            id: dropTarget
            store: root.store
        }

        // No highlight while something is dragged over the column.
        DropArea {
            objectName: "conversationDrop"
            anchors.fill: parent
            keys: ["text/uri-list"]
            onDropped: (drop) => {
                const urls = drop.hasUrls ? drop.urls : []
                if (dropTarget.drop(urls)) drop.accept(Qt.CopyAction)
                else drop.accepted = false
            }
        }
    }

    InspectorView {
        objectName: "inspector"
        visible: root.store.inspectorShown
        SplitView.minimumWidth: 280
        SplitView.preferredWidth: 320
        SplitView.maximumWidth: 400
        store: root.store
    }
}
