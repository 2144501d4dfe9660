import QtQuick
import QtTest
import Ovrane
import OvraneWindowTest

// The main window's menu bar and menus: drawn in the theme's colours with
// every enabled command readable in both themes (contrast measured from the
// drawn pixels, WCAG's 4.5:1 for text); reached with F10; and however a menu
// closes, the keyboard is back where it was.
TestCase {
    id: test
    name: "Menus"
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
    function cleanup() { Theme.current = "system" }

    function text() { return findChild(win.contentItem, "composerText") }
    function key(k, mods) { WindowTest.keyClick(win, k, mods === undefined ? Qt.NoModifier : mods) }
    function bar() { return win.menuBar }
    function barItem(i) { return bar().itemAt(i) }
    function menu(i) { return bar().menuAt(i) }

    function luminance(c) {
        const f = v => v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4)
        return 0.2126 * f(c.r) + 0.7152 * f(c.g) + 0.0722 * f(c.b)
    }
    function contrast(a, b) {
        const la = luminance(a), lb = luminance(b)
        return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
    }
    function key3(c) { return Math.round(c.r * 255) + "," + Math.round(c.g * 255) + "," + Math.round(c.b * 255) }
    // The ground of `r` in `image` (its most common colour), and the contrast
    // of its pixel that stands out most from that ground.
    function measure(image, r) {
        const counts = {}
        let ground = null, most = 0
        for (let y = Math.ceil(r.y); y < Math.floor(r.y + r.height); ++y)
            for (let x = Math.ceil(r.x); x < Math.floor(r.x + r.width); ++x) {
                const c = image.pixel(x, y), k = key3(c)
                counts[k] = (counts[k] || 0) + 1
                if (counts[k] > most) { most = counts[k]; ground = c }
            }
        let best = 1
        for (let y = Math.ceil(r.y); y < Math.floor(r.y + r.height); ++y)
            for (let x = Math.ceil(r.x); x < Math.floor(r.x + r.width); ++x)
                best = Math.max(best, contrast(image.pixel(x, y), ground))
        return {ground: ground, contrast: best}
    }
    function sceneRect(item) {
        const p = item.mapToItem(null, 0, 0)
        return Qt.rect(p.x, p.y, item.width, item.height)
    }
    function windowRoot() { return win.contentItem.parent }

    function test_menusReadableInBothThemes_data() {
        return [{tag: "dawn", theme: "dawn", dark: false}, {tag: "night", theme: "night", dark: true}]
    }
    function test_menusReadableInBothThemes(data) {
        Theme.current = data.theme
        compare(OvranePalette.dark, data.dark)
        // The menu bar: its titles on the window's own ground.
        waitForRendering(win.contentItem, 2000)
        let image = grabImage(windowRoot())
        for (let i = 0; i < bar().count; ++i) {
            const m = measure(image, sceneRect(barItem(i)))
            compare(key3(m.ground), key3(OvranePalette.canvas), "menu bar ground under " + menu(i).title)
            verify(m.contrast >= 4.5, menu(i).title + ": " + m.contrast.toFixed(2))
        }
        let checked = 0
        for (let i = 0; i < bar().count; ++i) {
            mouseClick(barItem(i))
            const open = menu(i)
            tryVerify(() => open.opened, 2000, open.title + " opens")
            waitForRendering(win.contentItem, 2000)
            image = grabImage(windowRoot())
            if (i === 0) verify(WindowTest.keepPicture(windowRoot(), "menus-" + data.theme))
            for (let j = 0; j < open.count; ++j) {
                const item = open.itemAt(j)
                if (!item || !item.text || !item.enabled) continue
                // Chosen or not, each command reads on its own ground.
                const m = measure(image, sceneRect(item))
                if (!item.highlighted)
                    compare(key3(m.ground), key3(OvranePalette.surface), item.text + " on the menu's ground")
                verify(m.contrast >= 4.5, item.text + (item.highlighted ? " (chosen)" : "") + ": " + m.contrast.toFixed(2))
                ++checked
            }
            key(Qt.Key_Escape)
            tryVerify(() => !open.visible)
        }
        // 설정, 오픈소스 라이선스, 종료, 새 대화, 검증 기록 보기 (답하기 멈추기 is off).
        compare(checked, 5)
    }

    // Each row: how the open "파일" menu closes. Afterwards the composer has
    // the keyboard and what is typed lands in it.
    function test_closingAMenuGivesTheKeyboardBack_data() {
        return [
            {tag: "Escape", how: "escape"},
            {tag: "a click outside", how: "outside"},
            {tag: "a click on the title again", how: "title"},
            {tag: "a command", how: "command"},
            {tag: "a command from the keyboard", how: "return"},
            {tag: "opened with F10, closed with Escape", how: "f10"},
            {tag: "opened with Alt alone, closed with Escape", how: "alt"},
        ]
    }
    function test_closingAMenuGivesTheKeyboardBack(data) {
        const file = menu(1)
        if (data.how === "f10" || data.how === "alt") {
            key(data.how === "f10" ? Qt.Key_F10 : Qt.Key_Alt)
            tryVerify(() => menu(0).opened, 2000, data.tag)
            compare(menu(0).currentIndex, 0)
            key(Qt.Key_Escape)
            tryVerify(() => !menu(0).visible)
        } else {
            mouseClick(barItem(1))
            tryVerify(() => file.opened, 2000)
            if (data.how === "escape") key(Qt.Key_Escape)
            else if (data.how === "outside") mouseClick(findChild(win.contentItem, "conversation"), 300, 200)
            else if (data.how === "title") mouseClick(barItem(1))
            else if (data.how === "command") mouseClick(file.itemAt(0))
            else { key(Qt.Key_Down); key(Qt.Key_Return) }
            tryVerify(() => !file.visible)
        }
        tryVerify(() => text().activeFocus, 2000, "the composer has the keyboard: " + win.activeFocusItem)
        WindowTest.keyClicks(win, "x")
        compare(text().text, "x")
    }

    // Alt with another key (a shortcut, a typed letter) opens no menu.
    function test_altWithAnotherKeyOpensNoMenu() {
        WindowTest.keyClick(win, Qt.Key_I, Qt.AltModifier)
        WindowTest.keyPressRelease(win, Qt.Key_Alt, Qt.Key_X)
        wait(100)
        for (let i = 0; i < bar().count; ++i) verify(!menu(i).visible, menu(i).title)
        verify(text().activeFocus)
    }

    // F10 opens the first menu; the arrows choose "오픈소스 라이선스", Return opens it.
    function test_f10ReachesTheLicences() {
        key(Qt.Key_F10)
        tryVerify(() => menu(0).opened)
        key(Qt.Key_Down)
        compare(menu(0).itemAt(menu(0).currentIndex).text, "오픈소스 라이선스")
        key(Qt.Key_Return)
        tryVerify(() => win.licencesWindow.visible)
        win.licencesWindow.close()
    }
}
