import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Ovrane
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs
import Ovrane.Download
import Ovrane.Answer
import Ovrane.FirstRun
import Ovrane.Window
import Ovrane.Settings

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

    // The width of the screen the window is on (0 while unknown); a test may
    // set another.
    property real screenWidth: Math.min(Screen.width, Screen.desktopAvailableWidth)
    readonly property real screenHeight: Math.min(Screen.height, Screen.desktopAvailableHeight)
    // The first size: 1100 × 760, or the screen's available area where that
    // is smaller, so that the composer at the bottom is on screen. Fixed once
    // shown (Component.onCompleted): a later change of screen does not undo
    // the user's resizing.
    width: screenWidth > 0 ? Math.min(1100, screenWidth) : 1100
    height: screenHeight > 0 ? Math.min(760, screenHeight) : 760
    // Wide enough for every column shown (the inspector widens it, no wider
    // than the screen).
    minimumWidth: showFirstRun ? 720 : WindowLayout.minimumWidth(store.inspectorShown, screenWidth)
    minimumHeight: WindowLayout.windowMinHeight
    visible: true
    title: "OVRANE"
    color: OvranePalette.canvas
    // The style's controls drawn here (the menu bar, its menus) take the
    // theme's colours instead of the style's own light ones.
    palette.window: OvranePalette.canvas
    palette.windowText: OvranePalette.textPrimary
    palette.base: OvranePalette.surface
    palette.alternateBase: OvranePalette.surfaceAlt
    palette.text: OvranePalette.textPrimary
    palette.placeholderText: OvranePalette.textTertiary
    palette.button: OvranePalette.surfaceAlt
    palette.buttonText: OvranePalette.textPrimary
    palette.highlight: OvranePalette.accent
    palette.highlightedText: OvranePalette.onAccent
    palette.light: OvranePalette.surface
    palette.midlight: OvranePalette.border
    palette.mid: OvranePalette.border
    palette.dark: OvranePalette.textTertiary
    palette.shadow: OvranePalette.well
    palette.disabled.windowText: OvranePalette.textTertiary
    palette.disabled.text: OvranePalette.textTertiary
    palette.disabled.buttonText: OvranePalette.textTertiary

    readonly property alias settingsWindow: settingsWindow
    readonly property alias licencesWindow: licencesWindow
    readonly property alias stopAction: stopAction

    function openSettings() { settingsWindow.open() }
    function openLicences() { licencesWindow.open() }
    function toggleInspector() { store.inspectorShown = !store.inspectorShown }

    // The pages had the keyboard; once they close it goes to the composer
    // (after the conversation has been enabled again).
    onShowFirstRunChanged: if (!showFirstRun) Qt.callLater(root.focusComposer)

    // The window asks for the keyboard once it shows: a window manager would
    // give it, but without one the X server leaves the focus following the
    // pointer, which lets typing through while Qt never counts the window as
    // active, so no shortcut of the window would work.
    Component.onCompleted: {
        width = width
        height = height
        requestActivate()
    }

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

    // The item that had the keyboard before the menu bar took it. However a
    // menu closes (Escape, a click outside, a command), the keyboard goes
    // back there unless the command gave it to something else; otherwise it
    // stays with the menu bar, which takes no text.
    property Item keyboardBeforeMenus: null
    onActiveFocusItemChanged: if (activeFocusItem && !inMenus(activeFocusItem)) keyboardBeforeMenus = activeFocusItem
    function inMenus(item) {
        for (let p = item; p; p = p.parent)
            if (p === menuBar || p === Overlay.overlay) return true
        return false
    }
    function menuClosed() {
        Qt.callLater(() => {
            for (let i = 0; i < menuBar.count; ++i)
                if (menuBar.menuAt(i).visible) return
            if (activeFocusItem && !inMenus(activeFocusItem)) return
            if (keyboardBeforeMenus && keyboardBeforeMenus.visible && keyboardBeforeMenus.enabled)
                keyboardBeforeMenus.forceActiveFocus(Qt.PopupFocusReason)
            else
                root.focusComposer()
        })
    }
    // F10 (or Alt alone) opens the first menu with its first command chosen;
    // the arrows, Return and Escape go on from there.
    function openMenus() {
        const first = menuBar.itemAt(0)
        if (!first || menuBar.menuAt(0).visible) return
        first.triggered()
        menuBar.menuAt(0).currentIndex = 0
    }
    Shortcut {
        sequence: "F10"
        onActivated: window.openMenus()
    }
    // Alt pressed and released alone does the same.
    AltKeyWatch {
        window: window
        onAltAlone: window.openMenus()
    }

    menuBar: MenuBar {
        Menu {
            title: "OVRANE"
            onClosed: window.menuClosed()
            CommandMenuItem { action: settingsAction }
            CommandMenuItem { action: licencesAction }
            MenuSeparator {}
            CommandMenuItem { action: quitAction }
        }
        Menu {
            title: "파일"
            onClosed: window.menuClosed()
            CommandMenuItem { action: newConversationAction }
        }
        Menu {
            title: "대화"
            onClosed: window.menuClosed()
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
        onQuitRequested: quitAction.trigger()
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
        onQuitRequested: quitAction.trigger()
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
                window.activeFocusItem ? window.activeFocusItem.preeditText : undefined, window.store.inspectorShown,
                window.Overlay.overlay ? window.Overlay.overlay.children.length : 0]
    }
}
