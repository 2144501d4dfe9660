import QtQuick
import QtTest
import Ovrane
import OvraneWindowTest

// The composer as a Korean input method and the keyboard drive it: the
// syllable being composed hides the placeholder and is sent with the rest
// whichever way the question is sent; the keyboard reaches the composer after
// the first-run pages; Tab moves the focus instead of typing a tab.
TestCase {
    id: test
    name: "ComposerKeyboard"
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

    function open(firstRun) {
        WindowTest.reset(false)
        win = createTemporaryObject(mainWindow, null, {showFirstRun: firstRun})
        verify(win)
        win.requestActivate()
        tryVerify(() => win.active)
    }

    function text() { return findChild(win.contentItem, "composerText") }
    function placeholder() { return findChild(win.contentItem, "placeholder") }
    function ime(preedit, commit) { WindowTest.inputMethod(win, preedit, commit) }

    // Each row: input-method events [preedit, commit], then what shows.
    function test_placeholderGivesWayToThePreedit_data() {
        return [
            {tag: "composing the first syllable", events: [["ㅎ", ""], ["하", ""], ["한", ""]],
             shown: false, draft: "", canSend: true, picture: "composer-composing"},
            {tag: "one committed, the next composing", events: [["한", ""], ["그", "한"]],
             shown: false, draft: "한", canSend: true, picture: "composer-composing-next"},
            {tag: "composition given up", events: [["하", ""], ["", ""]],
             shown: true, draft: "", canSend: false},
            {tag: "committed whole", events: [["한", ""], ["", "한"]],
             shown: false, draft: "한", canSend: true},
            {tag: "composing after spaces", events: [["", "  "], ["가", ""]],
             shown: false, draft: "  ", canSend: true},
        ]
    }
    function test_placeholderGivesWayToThePreedit(data) {
        open(false)
        tryVerify(() => text().activeFocus)
        verify(placeholder().visible)
        for (const e of data.events) ime(e[0], e[1])
        compare(placeholder().visible, data.shown)
        compare(WindowTest.store.draft, data.draft)
        const send = findChild(win.contentItem, "sendButton")
        compare(send.enabled, data.canSend)
        // Kept in the build folder to be looked at: the syllable alone in the composer.
        if (data.picture) {
            waitForRendering(win.contentItem, 2000)
            verify(WindowTest.keepPicture(findChild(win.contentItem, "composer"), data.picture))
        }
    }

    // Each row: how the question is sent while "글" is still being composed.
    function test_everyWayOfSendingCommitsThePreedit_data() {
        return [
            {tag: "send button clicked", committed: "한", how: "click"},
            {tag: "send button clicked, nothing committed yet", committed: "", how: "click"},
            {tag: "Return", committed: "한", how: "return"},
            {tag: "keypad Enter", committed: "한", how: "enter"},
            {tag: "send button from the keyboard", committed: "한", how: "tab-space"},
        ]
    }
    function test_everyWayOfSendingCommitsThePreedit(data) {
        open(false)
        tryVerify(() => text().activeFocus)
        if (data.committed.length > 0) ime("", data.committed)
        ime("글", "")
        compare(text().preeditText, "글")
        if (data.how === "click") {
            mouseClick(findChild(win.contentItem, "sendButton"))
        } else if (data.how === "return") {
            WindowTest.keyClick(win, Qt.Key_Return, Qt.NoModifier)
        } else if (data.how === "enter") {
            WindowTest.keyClick(win, Qt.Key_Enter, Qt.KeypadModifier)
        } else {
            WindowTest.keyClick(win, Qt.Key_Tab, Qt.NoModifier)
            const send = findChild(win.contentItem, "sendButton")
            tryVerify(() => send.activeFocus, 2000, "Tab reaches the send button")
            WindowTest.keyClick(win, Qt.Key_Space, Qt.NoModifier)
        }
        tryCompare(WindowTest, "lastQuestion", data.committed + "글")
        compare(WindowTest.asked(), 1)
        compare(text().text, "")
        compare(text().preeditText, "")
        compare(WindowTest.store.draft, "")
    }

    // An input method that flushes its syllable when reset (ibus-hangul)
    // commits "글" once more after the send button took it. Each row: what
    // reaches the text after the click, then the text and question left.
    function test_lateCommitAfterASendIsDroppedOnce_data() {
        return [
            {tag: "the syllable again", events: [["", "글"]], text: ""},
            {tag: "pre-edit cleared, then the syllable again", events: [["", ""], ["", "글"]], text: ""},
            {tag: "repeated twice: only one is the input method's", events: [["", "글"], ["", "글"]], text: "글"},
            {tag: "no repeat; the next syllable is typed", events: [["ㅎ", ""], ["하", ""], ["", "하"]], text: "하"},
            {tag: "another text committed", events: [["", "가"]], text: "가"},
            {tag: "a key typed first, then the same syllable", key: Qt.Key_A, events: [["", "글"]], text: "a글"},
        ]
    }
    function test_lateCommitAfterASendIsDroppedOnce(data) {
        open(false)
        tryVerify(() => text().activeFocus)
        ime("", "한")
        ime("글", "")
        mouseClick(findChild(win.contentItem, "sendButton"))
        tryCompare(WindowTest, "lastQuestion", "한글")
        if (data.key) WindowTest.keyClick(win, data.key, Qt.NoModifier)
        for (const e of data.events) ime(e[0], e[1])
        wait(50)
        compare(text().text, data.text)
        compare(WindowTest.store.draft, data.text)
        compare(text().preeditText, "")
        compare(WindowTest.asked(), 1)
    }

    // Each row: where on the composer's frame, away from the text line, a
    // click lands (from its top left, or from its bottom right when negative).
    function test_clickOnTheFrameFocusesTheText_data() {
        return [
            {tag: "above the text line", x: 0.5, y: 5},
            {tag: "below the text line", x: 0.5, y: -5},
            {tag: "left of the add button", x: 4, y: 0.5},
        ]
    }
    function test_clickOnTheFrameFocusesTheText(data) {
        open(false)
        tryVerify(() => text().activeFocus)
        WindowTest.keyClick(win, Qt.Key_Tab, Qt.NoModifier)
        verify(!text().activeFocus)
        const frame = findChild(win.contentItem, "composer")
        const at = (v, size) => v < 0 ? size + v : v < 1 ? v * size : v
        mouseClick(frame, at(data.x, frame.width), at(data.y, frame.height))
        verify(text().activeFocus, "the text has the keyboard: " + win.activeFocusItem)
        WindowTest.keyClicks(win, "q")
        compare(text().text, "q")
    }

    function test_keyboardGoesToTheComposerAfterTheFirstRunPages() {
        open(true)
        verify(!text().activeFocus)
        win.showFirstRun = false
        tryVerify(() => text().activeFocus, 3000, "the composer takes the keyboard")
        WindowTest.keyClicks(win, "abc")
        compare(text().text, "abc")
        WindowTest.keyClick(win, Qt.Key_Return, Qt.NoModifier)
        tryCompare(WindowTest, "lastQuestion", "abc")
    }

    function test_tabMovesTheFocusAndTypesNoTab() {
        open(false)
        tryVerify(() => text().activeFocus)
        WindowTest.keyClicks(win, "ab")
        WindowTest.keyClick(win, Qt.Key_Tab, Qt.NoModifier)
        compare(text().text, "ab")
        verify(!text().activeFocus)
        WindowTest.keyClick(win, Qt.Key_Backtab, Qt.ShiftModifier)
        tryVerify(() => text().activeFocus, 2000, "Shift+Tab comes back to the text")
        compare(text().text, "ab")
    }

    // Tab from the composer visits every control once and comes back; each
    // shows its focus ring (the composer its focused border) while it has
    // the keyboard. Shift+Tab walks the same way back.
    function test_tabReachesEveryControlWithAFocusRing() {
        open(false)
        tryVerify(() => text().activeFocus)
        WindowTest.keyClicks(win, "q")
        const seen = []
        for (let i = 0; i < 80; ++i) {
            WindowTest.keyClick(win, Qt.Key_Tab, Qt.NoModifier)
            const item = win.activeFocusItem
            verify(item !== null, "focus after " + seen.length + " tabs")
            if (item === text()) break
            const ring = findChild(item, "focusRing")
            verify(ring !== null && ring.visible, "focus ring on " + item.objectName + " " + item)
            verify(ring.border.width >= 2)
            compare(String(ring.border.color), String(OvranePalette.accent))
            seen.push(item.objectName)
        }
        verify(win.activeFocusItem === text(), "Tab comes back to the composer: " + seen.join(", "))
        compare(text().text, "q")
        for (const name of ["sendButton", "inspectorButton", "newConversationButton", "sidebarAdd",
                            "settingsLink", "composerAdd", "example:HPA가 unknown으로 떠요"])
            verify(seen.indexOf(name) >= 0, name + " is reached: " + seen.join(", "))
        const back = []
        for (let i = 0; i < seen.length; ++i) {
            WindowTest.keyClick(win, Qt.Key_Backtab, Qt.ShiftModifier)
            back.push(win.activeFocusItem.objectName)
        }
        compare(back.reverse().join(","), seen.join(","))
        // A click leaves the keyboard with the composer and shows no ring.
        WindowTest.keyClick(win, Qt.Key_Backtab, Qt.ShiftModifier)
        verify(text().activeFocus)
        mouseClick(findChild(win.contentItem, "inspectorButton"))
        verify(text().activeFocus)
        verify(!findChild(findChild(win.contentItem, "inspectorButton"), "focusRing").visible)
    }

    // Every menu command with a shortcut shows it.
    function test_menusShowTheirShortcuts() {
        open(false)
        const want = {"설정": "Ctrl+,", "새 대화": "Ctrl+N", "검증 기록 보기": "Ctrl+I", "답하기 멈추기": "Ctrl+.",
                      "종료": "Ctrl+Q"}
        const found = {}
        const bar = win.menuBar
        for (let m = 0; m < bar.count; ++m) {
            const menu = bar.menuAt(m)
            for (let i = 0; i < menu.count; ++i) {
                const item = menu.itemAt(i)
                if (!item || !item.text) continue
                found[item.text] = item.shortcutText
            }
        }
        for (const name in want) compare(found[name], want[name], name)
        compare(found["오픈소스 라이선스"], "")
    }
}
