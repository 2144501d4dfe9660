import QtQuick
import QtQuick.Controls
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs
import Ovrane.Answer
import Ovrane.Window

// The main window's frame: the sidebar, the conversation on the window's
// background (files dropped on it join the workspace unless an answer runs),
// and the inspector while it is shown.
SplitView {
    id: root

    required property ChatStore store
    readonly property string lastAnswer: chat.lastAnswer
    signal settingsRequested()

    function focusComposer() { chat.focusComposer() }

    // Whether each side column has room beside the conversation's minimum.
    property bool sidebarRoom: true
    property bool inspectorRoom: true

    // The side columns give way (the inspector narrows first) so that the
    // conversation keeps its minimum width; where all three do not fit, the
    // sidebar steps aside for the inspector (WindowLayout.fit). The window's
    // minimum width (WindowLayout.minimumWidth) leaves room for all of them
    // on any screen wide enough.
    function fitColumns() {
        const c = WindowLayout.fit(width, store.inspectorShown, sidebar.SplitView.preferredWidth,
                                   inspector.SplitView.preferredWidth)
        sidebarRoom = c.sidebarShown
        inspectorRoom = c.inspectorShown
        if (sidebar.SplitView.preferredWidth !== c.sidebar) sidebar.SplitView.preferredWidth = c.sidebar
        if (inspector.SplitView.preferredWidth !== c.inspector) inspector.SplitView.preferredWidth = c.inspector
    }
    onWidthChanged: fitColumns()
    onStoreChanged: fitColumns()
    Component.onCompleted: fitColumns()
    Connections {
        target: root.store
        function onInspectorShownChanged() { root.fitColumns() }
    }

    orientation: Qt.Horizontal
    handle: Rectangle {
        implicitWidth: 1
        color: OvranePalette.border
    }

    Sidebar {
        id: sidebar
        objectName: "sidebar"
        visible: root.sidebarRoom
        SplitView.minimumWidth: WindowLayout.sidebarMin
        SplitView.preferredWidth: WindowLayout.sidebarIdeal
        SplitView.maximumWidth: WindowLayout.sidebarMax
        store: root.store
        onSettingsRequested: root.settingsRequested()
    }

    Rectangle {
        objectName: "conversation"
        SplitView.fillWidth: true
        SplitView.minimumWidth: WindowLayout.conversationMin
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
        id: inspector
        objectName: "inspector"
        visible: root.store.inspectorShown && root.inspectorRoom
        SplitView.minimumWidth: WindowLayout.inspectorMin
        SplitView.preferredWidth: WindowLayout.inspectorIdeal
        SplitView.maximumWidth: WindowLayout.inspectorMax
        store: root.store
    }
}
