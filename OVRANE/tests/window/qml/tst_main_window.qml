import QtQuick
import QtTest
import Ovrane
import OvraneWindowTest

// The main window's interactive paths with real key and mouse events: typing
// and sending, line breaks, stopping, the workspace, and the menu shortcuts.
TestCase {
    id: test
    name: "MainWindow"
    when: windowShown

    Component {
        id: mainWindow
        MainWindow {
            store: WindowTest.store
            width: 1100
            height: 760
        }
    }

    property var win: null

    function init() {
        WindowTest.reset(false)
        win = createTemporaryObject(mainWindow, null)
        verify(win)
        win.requestActivate()
        tryVerify(() => win.active)
        tryVerify(() => text().activeFocus)
    }

    function text() { return findChild(win.contentItem, "composerText") }
    function type(s) { WindowTest.keyClicks(win, s) }
    function key(k, mods) { WindowTest.keyClick(win, k, mods === undefined ? Qt.NoModifier : mods) }

    function test_returnSendsAndShiftReturnBreaksTheLine() {
        type("first")
        key(Qt.Key_Return, Qt.ShiftModifier)
        type("second")
        compare(text().text, "first\nsecond")
        compare(WindowTest.store.draft, "first\nsecond")
        compare(WindowTest.asked(), 0)
        key(Qt.Key_Return)
        tryCompare(WindowTest, "lastQuestion", "first\nsecond")
        compare(WindowTest.asked(), 1)
        compare(text().text, "")
        // A blank draft is not sent and Return adds nothing to it.
        type("   ")
        key(Qt.Key_Return)
        compare(WindowTest.asked(), 1)
        compare(text().text, "   ")
        // The conversation shows the turn and the sidebar its question.
        tryCompare(findChild(win.contentItem, "conversationTitle"), "text", "first\nsecond")
    }

    function test_stopWhileStreaming() {
        WindowTest.holdNextAnswer("streamed")
        type("question")
        key(Qt.Key_Return)
        tryVerify(() => WindowTest.store.answering)
        tryVerify(() => findChild(win.contentItem, "stopButton") !== null)
        const answer = findChild(win.contentItem, "answerText")
        tryCompare(answer, "text", "streamed")
        compare(findChild(win.contentItem, "stageLabel").text, "답 쓰는 중")
        // Return while answering keeps the draft; Shift+Return still breaks the line.
        type("next")
        key(Qt.Key_Return)
        compare(text().text, "next")
        key(Qt.Key_Return, Qt.ShiftModifier)
        compare(text().text, "next\n")
        mouseClick(findChild(win.contentItem, "stopButton"))
        tryVerify(() => !WindowTest.store.answering)
        verify(findChild(win.contentItem, "sendButton") !== null)
        // Ctrl+. stops too; without an answer it does nothing.
        key(Qt.Key_Period, Qt.ControlModifier)
        WindowTest.holdNextAnswer("again")
        text().text = "another"
        key(Qt.Key_Return)
        tryVerify(() => WindowTest.store.answering)
        key(Qt.Key_Period, Qt.ControlModifier)
        tryVerify(() => !WindowTest.store.answering)
        compare(WindowTest.store.turnCount, 2)
    }

    function test_newConversationAndInspectorShortcuts() {
        WindowTest.holdNextAnswer("x")
        type("q")
        key(Qt.Key_Return)
        tryVerify(() => WindowTest.store.answering)
        key(Qt.Key_I, Qt.ControlModifier)
        verify(WindowTest.store.inspectorShown)
        key(Qt.Key_I, Qt.ControlModifier)
        verify(!WindowTest.store.inspectorShown)
        // Ctrl+N while streaming: the answer is cancelled and the conversation cleared.
        key(Qt.Key_N, Qt.ControlModifier)
        compare(WindowTest.store.turnCount, 0)
        tryVerify(() => !WindowTest.store.answering)
        tryCompare(findChild(win.contentItem, "conversationTitle"), "text", "새 대화")
    }

    function test_settingsAndLicenceWindowsOpenOnce() {
        const settings = win.settingsWindow
        const licences = win.licencesWindow
        verify(!settings.visible)
        key(Qt.Key_Comma, Qt.ControlModifier)
        tryVerify(() => settings.visible)
        compare(settings.title, "설정")
        win.openLicences()
        win.openLicences()
        tryVerify(() => licences.visible)
        compare(licences.title, "오픈소스 라이선스")
        compare(licences.width, 900)
        compare(licences.height, 640)
        compare(licences.minimumWidth, 760)
        compare(licences.minimumHeight, 480)
        settings.close()
        licences.close()
    }

    function test_addAndRemoveWorkspaceItems() {
        const add = findChild(win.contentItem, "sidebarAdd")
        verify(add)
        const folder = WindowTest.makeFolder("infra")
        mouseClick(add)
        tryVerify(() => add.chooser.opened)
        add.chooser.itemAt(0).triggered()
        const dialog = add.folderDialog
        tryVerify(() => dialog.visible, 3000, "the folder dialog opens")
        dialog.currentFolder = folder
        dialog.selectedFolder = folder
        dialog.accept()
        tryCompare(WindowTest.store.workspaceItems, "length", 1)
        tryVerify(() => findChild(win.contentItem, "chip:infra") !== null)
        compare(findChild(win.contentItem, "placeholder").text, "infra에 대해 물어보세요")
        // While an answer runs the remove buttons are disabled.
        WindowTest.holdNextAnswer("x")
        type("q")
        key(Qt.Key_Return)
        tryVerify(() => WindowTest.store.answering)
        const remove = findChild(win.contentItem, "remove:infra")
        verify(!remove.enabled)
        WindowTest.release()
        tryVerify(() => remove.enabled)
        mouseClick(remove)
        tryCompare(WindowTest.store.workspaceItems, "length", 0)
        compare(findChild(win.contentItem, "placeholder").text, "무엇을 만들거나 고칠까요?")
    }

    function test_stopCommandOnlyWhileAnsweringAndColumnsKeepTheirLimits() {
        verify(!win.stopAction.enabled)
        WindowTest.holdNextAnswer("x")
        type("q")
        key(Qt.Key_Return)
        tryVerify(() => win.stopAction.enabled)
        WindowTest.release()
        tryVerify(() => !win.stopAction.enabled)

        WindowTest.store.inspectorShown = true
        const sidebar = findChild(win.contentItem, "sidebar")
        const inspector = findChild(win.contentItem, "inspector")
        win.screenWidth = 1280
        for (const width of [720, 1100, 2400]) {
            win.width = width
            tryVerify(() => sidebar.width >= 220 && sidebar.width <= 320, 2000, "sidebar at " + width)
            // Below the minimum width with the inspector (which a window
            // manager prevents) the sidebar steps aside instead.
            tryVerify(() => inspector.visible, 2000, "inspector shown at " + width)
            tryVerify(() => sidebar.visible === (width >= 902), 2000, "sidebar shown at " + width)
            tryVerify(() => inspector.width >= 280 && inspector.width <= 400, 2000, "inspector at " + width)
        }
        WindowTest.store.inspectorShown = false
        tryVerify(() => !inspector.visible)
        verify(sidebar.visible)
    }

    function test_exampleFillsTheComposerAndTheAnswerStaysInSight() {
        type("draft")
        mouseClick(findChild(win.contentItem, "example:HPA가 unknown으로 떠요"))
        compare(text().text, "HPA가 unknown으로 떠요")
        compare(WindowTest.asked(), 0)
        // A long streamed answer: the end of the last turn is at the bottom of the view.
        let lines = ""
        for (let i = 0; i < 80; ++i) lines += "line " + i + "\n"
        WindowTest.holdNextAnswer(lines + "the end")
        key(Qt.Key_Return)
        const scroller = findChild(win.contentItem, "conversationScroller")
        tryVerify(() => findChild(win.contentItem, "answerText") && findChild(win.contentItem, "answerText").text.endsWith("the end"), 5000, "the answer streamed")
        tryVerify(() => scroller.contentY > 0, 5000, "scrolled: " + scroller.contentY + " of " + scroller.contentHeight)
        // The turn holding the answer text: its end is what stays in sight.
        const turn = findChild(win.contentItem, "answerText").parent
        const bottom = () => turn.mapToItem(scroller, 0, turn.height).y
        tryVerify(() => bottom() <= scroller.height + 1 && bottom() >= scroller.height - 80, 3000,
                  "answer bottom at " + bottom() + " of " + scroller.height)
        WindowTest.release()
        tryVerify(() => !WindowTest.store.answering)
    }

    // A finished answer read to its end, then the record opens beside it: the
    // narrower column wraps the text anew and its end stays in sight.
    function test_answerEndStaysInSightWhenTheRecordOpens() {
        let paragraphs = ""
        for (let i = 0; i < 24; ++i) paragraphs += "A paragraph that wraps again once the column narrows. ".repeat(5) + "\n\n"
        WindowTest.holdNextAnswer(paragraphs + "the end")
        type("q")
        key(Qt.Key_Return)
        const answer = () => findChild(win.contentItem, "answerText")
        tryVerify(() => answer() && answer().text.endsWith("the end"), 5000, "the answer streamed")
        WindowTest.release()
        tryVerify(() => !WindowTest.store.answering)
        const scroller = findChild(win.contentItem, "conversationScroller")
        const turn = answer().parent
        const bottom = () => turn.mapToItem(scroller, 0, turn.height).y
        const inSight = () => bottom() <= scroller.height + 1 && bottom() >= scroller.height - 80
        tryVerify(inSight, 3000, "answer bottom at " + bottom() + " of " + scroller.height)
        const before = scroller.contentHeight
        WindowTest.store.inspectorShown = true
        tryVerify(() => scroller.contentHeight > before + 100, 3000, "the text wrapped anew")
        wait(400)
        verify(inSight(), "answer bottom at " + bottom() + " of " + scroller.height)
    }

    function test_newConversationStartsAtTheTop() {
        WindowTest.reset(true)
        tryVerify(() => text().activeFocus)
        let lines = ""
        for (let i = 0; i < 80; ++i) lines += "line " + i + "\n"
        WindowTest.holdNextAnswer(lines + "the end")
        type("q")
        key(Qt.Key_Return)
        const scroller = findChild(win.contentItem, "conversationScroller")
        tryVerify(() => scroller.contentY > 200, 5000, "scrolled down with the answer")
        WindowTest.release()
        tryVerify(() => !WindowTest.store.answering)
        key(Qt.Key_N, Qt.ControlModifier)
        compare(WindowTest.store.turnCount, 0)
        const banner = findChild(win.contentItem, "previewBanner")
        verify(banner && banner.visible)
        tryCompare(scroller, "contentY", 0)
        wait(300)
        compare(scroller.contentY, 0)
        const top = banner.mapToItem(scroller, 0, 0).y
        verify(top >= 0 && top < scroller.height, "the preview notice is in sight at " + top)
    }

    // Screens × window widths × inspector shown or hidden: the window's
    // minimum leaves room for every column shown (capped to the screen), and
    // whatever width the window has, the shown columns (the conversation
    // with the composer's send button) sit side by side inside it. Where the
    // three do not fit, the sidebar steps aside for the inspector; below the
    // minimum (a window manager that ignores it) the inspector gives way only
    // where it cannot stand beside the conversation.
    function test_columnsFitTheWindow_data() {
        const rows = []
        for (const screen of [1280, 800])
            for (const width of [680, 720, 760, 800, 901, 902, 1000, 1100, 1600])
                for (const shown of [false, true])
                    if (width <= screen)
                        rows.push({tag: width + (shown ? " with the inspector" : " without") + " on " + screen,
                                   screen: screen, width: width, shown: shown})
        return rows
    }
    function test_columnsFitTheWindow(data) {
        win.screenWidth = data.screen
        WindowTest.store.inspectorShown = data.shown
        win.width = data.width
        win.height = 520
        const sidebar = findChild(win.contentItem, "sidebar")
        const conversation = findChild(win.contentItem, "conversation")
        const inspector = findChild(win.contentItem, "inspector")
        const send = findChild(win.contentItem, "sendButton")
        const composer = findChild(win.contentItem, "composerText")
        tryCompare(win, "width", data.width)
        waitForItemPolished(findChild(win.contentItem, "rootView"))
        waitForRendering(win.contentItem, 2000)
        compare(win.minimumWidth, data.shown ? Math.min(902, data.screen) : 720)
        const right = (item) => item.mapToItem(win.contentItem, item.width, 0).x
        const left = (item) => item.mapToItem(win.contentItem, 0, 0).x
        // The inspector the user asked for shows wherever it fits beside the
        // conversation; the sidebar wherever all shown columns fit.
        tryCompare(inspector, "visible", data.shown && data.width >= 400 + 1 + 280)
        tryCompare(sidebar, "visible", data.width >= (inspector.visible ? 902 : 621))
        if (sidebar.visible) {
            tryVerify(() => sidebar.width >= 220 && sidebar.width <= 320, 2000, "sidebar " + sidebar.width)
            tryVerify(() => right(sidebar) <= left(conversation) + 0.5, 2000,
                      "sidebar ends at " + right(sidebar) + ", conversation starts at " + left(conversation))
        } else {
            compare(left(conversation), 0)
        }
        tryVerify(() => conversation.width >= 400, 2000, "conversation " + conversation.width)
        const end = inspector.visible ? left(inspector) : win.width
        tryVerify(() => right(conversation) <= end + 0.5, 2000,
                  "conversation ends at " + right(conversation) + ", room to " + end)
        verify(right(send) <= end, "send button ends at " + right(send) + ", room to " + end)
        verify(left(send) >= left(conversation), "send button starts at " + left(send))
        verify(composer.width > 100, "composer text " + composer.width)
        if (inspector.visible) {
            verify(inspector.width >= 280 && inspector.width <= 400, "inspector " + inspector.width)
            verify(right(inspector) <= win.width + 0.5, "inspector ends at " + right(inspector) + " of " + win.width)
        }
        WindowTest.store.inspectorShown = false
    }
}
