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

    function focusComposer() { chat.focusComposer() }

    // The side columns give way (the inspector first) so that the
    // conversation keeps its minimum width; the window's minimum width
    // (WindowLayout.minimumWidth) leaves room for all of them.
    function fitColumns() {
        const c = WindowLayout.fit(width, inspector.visible, sidebar.SplitView.preferredWidth,
                                   inspector.SplitView.preferredWidth)
        if (sidebar.SplitView.preferredWidth !== c.sidebar) sidebar.SplitView.preferredWidth = c.sidebar
        if (inspector.SplitView.preferredWidth !== c.inspector) inspector.SplitView.preferredWidth = c.inspector
    }
    onWidthChanged: fitColumns()
    Component.onCompleted: fitColumns()
    Connections {
        target: inspector
        function onVisibleChanged() { root.fitColumns() }
    }

    orientation: Qt.Horizontal
    handle: Rectangle {
        implicitWidth: 1
        color: OvranePalette.border
    }

    Sidebar {
        id: sidebar
        objectName: "sidebar"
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
        visible: root.store.inspectorShown && WindowLayout.inspectorFits(root.width)
        SplitView.minimumWidth: WindowLayout.inspectorMin
        SplitView.preferredWidth: WindowLayout.inspectorIdeal
        SplitView.maximumWidth: WindowLayout.inspectorMax
        store: root.store
    }
}
