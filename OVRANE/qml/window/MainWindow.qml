import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Ovrane

// The main window: menu commands, the toolbar's two buttons, the sidebar, the
// conversation and the inspector, and the settings and licences windows it
// opens (one of each; opening again brings it forward).
ApplicationWindow {
    id: window

    required property ChatStore store
    // The stored settings, when the application gives them (for the settings window).
    property AppSettings settings: null
    // The application, when it is given (the settings and licences windows ask
    // it which folders the settings resolve to).
    property OvraneApp app: null
    // The first-run pages cover the window until they are done.
    property bool showFirstRun: false
    // The content installer the first-run pages follow (the process's own
    // unless a test gives another).
    property var installer: ContentInstaller
    // Written by the theme; read here so the theme is in force before drawing.
    readonly property bool dark: Theme.dark

    width: 1100
    height: 760
    // The width of the screen the window is on (0 while unknown); a test may
    // set another.
    property real screenWidth: Math.min(Screen.width, Screen.desktopAvailableWidth)
    // Wide enough for every column shown (the inspector widens it, no wider
    // than the screen).
    minimumWidth: showFirstRun ? 720 : WindowLayout.minimumWidth(store.inspectorShown, screenWidth)
    minimumHeight: WindowLayout.windowMinHeight
    visible: true
    title: "OVRANE"
    color: OvranePalette.canvas
    palette.highlight: OvranePalette.accent

    readonly property alias settingsWindow: settingsWindow
    readonly property alias licencesWindow: licencesWindow
    readonly property alias stopAction: stopAction

    function openSettings() { settingsWindow.open() }
    function openLicences() { licencesWindow.open() }
    function toggleInspector() { store.inspectorShown = !store.inspectorShown }

    // The pages had the keyboard; once they close it goes to the composer
    // (after the conversation has been enabled again).
    onShowFirstRunChanged: if (!showFirstRun) Qt.callLater(root.focusComposer)

    Action {
        id: settingsAction
        text: "설정"
        shortcut: "Ctrl+,"
        onTriggered: window.openSettings()
    }
    Action {
        id: licencesAction
        text: "오픈소스 라이선스"
        onTriggered: window.openLicences()
    }
    Action {
        id: newConversationAction
        text: "새 대화"
        shortcut: WindowTexts.newConversationShortcut
        onTriggered: window.store.newConversation()
    }
    Action {
        id: recordAction
        text: "검증 기록 보기"
        shortcut: WindowTexts.recordShortcut
        onTriggered: window.toggleInspector()
    }
    Action {
        id: stopAction
        text: "답하기 멈추기"
        shortcut: WindowTexts.stopShortcut
        enabled: window.store.answering
        onTriggered: window.store.cancelAnswer()
    }
    Action {
        id: quitAction
        text: "종료"
        shortcut: "Ctrl+Q"
        onTriggered: Qt.quit()
    }

    menuBar: MenuBar {
        Menu {
            title: "OVRANE"
            CommandMenuItem { action: settingsAction }
            CommandMenuItem { action: licencesAction }
            MenuSeparator {}
            CommandMenuItem { action: quitAction }
        }
        Menu {
            title: "파일"
            CommandMenuItem { action: newConversationAction }
        }
        Menu {
            title: "대화"
            CommandMenuItem { action: recordAction }
            CommandMenuItem { action: stopAction }
        }
    }

    header: ToolBar {
        visible: !firstRun.active
        background: Rectangle { color: OvranePalette.canvas }
        RowLayout {
            anchors.fill: parent
            spacing: 4
            Item { Layout.fillWidth: true }
            ToolbarButton {
                objectName: "inspectorButton"
                label: "검증 기록"
                symbol: "checklist"
                help: "검증 기록과 출처 보기 (" + WindowTexts.recordShortcut + ")"
                onClicked: window.toggleInspector()
            }
            ToolbarButton {
                objectName: "newConversationButton"
                label: "새 대화"
                symbol: "square.and.pencil"
                help: "새 대화 (" + WindowTexts.newConversationShortcut + ")"
                onClicked: window.store.newConversation()
            }
        }
    }

    RootView {
        id: root
        objectName: "rootView"
        anchors.fill: parent
        store: window.store
        // Under the first-run pages nothing here takes a key or a click.
        enabled: !window.showFirstRun
        visible: opacity > 0
        opacity: window.showFirstRun ? 0 : 1
        Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
        onSettingsRequested: window.openSettings()
    }

    // Shown while the first run is not done; it fades out for good once the
    // start button stores that it is.
    Loader {
        id: firstRun
        objectName: "firstRun"
        anchors.fill: parent
        focus: window.showFirstRun
        active: opacity > 0
        opacity: window.showFirstRun ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
        sourceComponent: FirstRunView {
            settings: window.settings
            installer: window.installer
            onFinish: if (window.settings) window.settings.firstRunDone = true
        }
    }

    SecondaryWindow {
        id: settingsWindow
        objectName: "settingsWindow"
        title: "설정"
        width: 640
        height: 480
        content: Component {
            SettingsView {
                settings: window.settings
                app: window.app
                onLicencesRequested: window.openLicences()
            }
        }
    }

    SecondaryWindow {
        id: licencesWindow
        objectName: "licencesWindow"
        title: "오픈소스 라이선스"
        width: 900
        height: 640
        minimumWidth: 760
        minimumHeight: 480
        content: Component {
            // A newly installed knowledge pack counts at once (its revision asks again).
            LicensesView {
                knowledgeFolder: window.app && window.settings
                                 ? (ContentInstaller.revision, window.app.knowledgeFolderFor(window.settings.knowledgeFolder))
                                 : ""
            }
        }
    }

    TextProbe {
        window: window
        watch: [window.store.turnCount, window.store.answering, window.store.stageText, root.lastAnswer,
                firstRun.active, firstRun.item ? firstRun.item.page : -1, window.store.draft,
                window.store.workspaceItems.length, window.activeFocusItem,
                window.Overlay.overlay ? window.Overlay.overlay.children.length : 0]
    }
}
