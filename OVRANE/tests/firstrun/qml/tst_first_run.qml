import QtQuick
import QtTest
import Ovrane
import OvraneFirstRunTest

// The first-run pages driven with key and mouse events through the window:
// what moves on from the brand page and what does not, the orb's fade,
// Return on the prepare page, and the whole screen from brand to finish.
Item {
    id: root
    width: 800
    height: 600

    Component {
        id: brandPage
        BrandMomentView { anchors.fill: parent }
    }
    Component {
        id: preparePage
        PrepareView { anchors.fill: parent }
    }
    Component {
        id: firstRunScreen
        FirstRunView { anchors.fill: parent }
    }

    SignalSpy { id: spy }

    // Counts `signalName` of `target` from now on.
    function watch(target, signalName) {
        spy.target = null
        spy.signalName = signalName
        spy.target = target
        spy.clear()
    }

    TestCase {
        name: "FirstRunPages"
        when: windowShown

        function brand(props) {
            const page = createTemporaryObject(brandPage, root, props || {})
            verify(page)
            root.watch(page, "proceed")
            tryVerify(() => page.activeFocus, 1000, "the brand page takes the keys without a click")
            return page
        }

        function test_brandReturnSpaceAndClickMoveOn_data() {
            return [{ tag: "Return", key: Qt.Key_Return }, { tag: "Space", key: Qt.Key_Space },
                    { tag: "click", key: 0 }]
        }
        function test_brandReturnSpaceAndClickMoveOn(data) {
            const page = brand()
            if (data.key === 0) mouseClick(page, 37, page.height - 5)
            else keyClick(data.key)
            compare(spy.count, 1)
        }

        function test_brandOtherKeysDoNothing() {
            const page = brand()
            for (const key of [Qt.Key_A, Qt.Key_Escape, Qt.Key_Tab, Qt.Key_Down, Qt.Key_Backspace])
                keyClick(key)
            compare(spy.count, 0)
            verify(page.activeFocus)
        }

        function test_brandOrbFadesInUnlessReduceMotion() {
            FirstRunTest.setReduceMotion(true)
            let page = brand()
            const orb = findChild(page, "brandOrb")
            compare(orb.opacity, 1, "at full opacity at once")
            page.destroy()
            FirstRunTest.setReduceMotion(false)
            page = brand()
            const fading = findChild(page, "brandOrb")
            verify(fading.opacity < 1, "fading in: " + fading.opacity)
            tryCompare(fading, "opacity", 1, 3000)
        }

        function test_brandAccessibility() {
            const page = brand()
            compare(page.Accessible.role, Accessible.Button)
            compare(page.Accessible.description, "눌러서 계속해요")
            verify(page.Accessible.name.indexOf("온디바이스 AI, 오브란") >= 0)
            verify(page.Accessible.name.indexOf("클릭하거나") < 0, "the hint is not presented")
        }

        function test_returnOnThePreparePagePressesStart() {
            const page = createTemporaryObject(preparePage, root)
            verify(page)
            root.watch(page, "start")
            tryVerify(() => page.activeFocus)
            keyClick(Qt.Key_Return)
            compare(spy.count, 1)
            // And a click on the button, with nothing installed. The rows
            // change their texts when the page's own checks end, which on a
            // busy machine can move the button between press and release; a
            // click that so missed it is sent again.
            tryVerify(() => {
                if (spy.count < 2) mouseClick(page.startButton)
                return spy.count === 2
            })
            compare(spy.count, 2)
            compare(page.startButton.enabled, true)
        }

        function test_preparePageTexts() {
            const page = createTemporaryObject(preparePage, root)
            // Without an application no folder resolves here.
            compare(findChild(page, "modelLine").text, page.presenter.modelLine)
            verify(page.presenter.modelLine.startsWith("이 컴퓨터에 아직 모델이 없어요."))
            compare(findChild(page, "weightSize").visible, false)
            compare(findChild(page, "modelProgress").visible, false)
            compare(findChild(page, "knowledgeRow").title, "지식베이스")
            compare(findChild(page, "toolsRow").title, "검증 도구")
            verify(page.width > 560)
        }

        function test_screenGoesFromBrandToPrepareToFinish() {
            const screen = createTemporaryObject(firstRunScreen, root)
            verify(screen)
            root.watch(screen, "finish")
            compare(screen.page, 0)
            tryVerify(() => screen.brandPage && screen.brandPage.activeFocus)
            keyClick(Qt.Key_Return)
            compare(screen.page, 1)
            tryVerify(() => screen.preparePage && screen.preparePage.activeFocus)
            // The brand page fades out and goes.
            tryVerify(() => screen.brandPage === null, 2000)
            compare(spy.count, 0)
            keyClick(Qt.Key_Space)  // the start button is not a Space key target
            keyClick(Qt.Key_Return)
            compare(spy.count, 1)
            compare(screen.page, 1, "never back to the brand page")
        }

        function test_holdingReturnOnTheBrandPageDoesNotStart() {
            const screen = createTemporaryObject(firstRunScreen, root)
            verify(screen)
            root.watch(screen, "finish")
            tryVerify(() => screen.brandPage && screen.brandPage.activeFocus)
            keyPress(Qt.Key_Return)  // the brand page moves on at key-down
            compare(screen.page, 1)
            tryVerify(() => screen.preparePage && screen.preparePage.activeFocus)
            // The held key repeats into the prepare page.
            FirstRunTest.pressRepeated(screen, Qt.Key_Return)
            FirstRunTest.pressRepeated(screen, Qt.Key_Return)
            keyRelease(Qt.Key_Return)
            compare(spy.count, 0, "a held Return does not end the first run")
            keyClick(Qt.Key_Return)
            compare(spy.count, 1)
        }
    }
}
