import QtQuick
import QtQuick.Controls
import QtTest
import Ovrane
import AnswerTesting

// The code block's interactive paths offscreen: collapse and expand, copy with
// and without the guard (the clipboard always gets the whole code), and the
// guard sheet's keys.
Item {
    id: root
    width: 800
    height: 900

    function numbered(n) {
        const lines = []
        for (let i = 1; i <= n; ++i) lines.push("line " + i)
        return lines.join("\n")
    }

    Component {
        id: blockComponent
        CodeBlockView { width: 600; language: ""; code: "" }
    }

    TestCase {
        name: "CodeBlock"
        when: windowShown

        function init() { CopyGuard.off = false }

        function make(code, result) {
            return createTemporaryObject(blockComponent, root, { code: code, result: result || ({}) })
        }

        function test_collapseAndExpand_data() {
            return [
                { tag: "20 lines", lines: 20, footer: false, shown: 20 },
                { tag: "21 lines", lines: 21, footer: true, shown: 20 },
                { tag: "final line feed", lines: 21, extra: "\n", footer: true, shown: 20 },
            ]
        }
        function test_collapseAndExpand(data) {
            const code = root.numbered(data.lines) + (data.extra || "")
            const block = make(code)
            const footer = findChild(block, "codeFooter")
            compare(footer.visible, data.footer)
            compare(block.shownLines, data.shown)
            if (!data.footer) return
            const total = data.lines + (data.extra ? 1 : 0)
            compare(footer.text, "전체 " + total + "줄 보기")
            mouseClick(footer)
            compare(footer.text, "접기")
            compare(block.shownLines, total)
            mouseClick(footer)
            compare(block.shownLines, data.shown)
        }

        // Each row: a block's width (the narrowest is that of the 902-px
        // window with the record open) and what its header holds. The
        // language and the badge stay left of the copy button, inside the block.
        function test_headerFitsBesideTheCopyButton_data() {
            const failed = { kind: "failed", label: "kubeconform 검사에서 문제 3개를 찾았어요", spoken: "실패",
                           symbol: "xmark.octagon", tone: "negative", filled: true }
            const rows = []
            for (const width of [600, 336, 280, 200, 140])
                for (const language of ["yaml", "dockerfile-with-a-long-name"])
                    rows.push({ tag: width + " " + language, width: width, language: language, result: failed })
            return rows
        }
        function test_headerFitsBesideTheCopyButton(data) {
            const block = createTemporaryObject(blockComponent, root,
                                                { code: "a: 1", result: data.result, language: data.language, width: data.width })
            waitForRendering(block)
            const copy = findChild(block, "copyButton")
            const copyLeft = copy.mapToItem(block, 0, 0).x
            verify(copyLeft + copy.width <= block.width)
            for (const name of ["codeLanguage", "verifyBadge"]) {
                const item = findChild(block, name)
                if (!item || !item.visible || item.width <= 0) continue
                const left = item.mapToItem(block, 0, 0).x
                verify(left >= 0, name + " starts at " + left)
                verify(left + item.width <= copyLeft, name + " ends at " + (left + item.width) + ", the copy button starts at " + copyLeft)
                if (name === "verifyBadge") {
                    const label = findChild(item, "badgeLabel")
                    verify(label.mapToItem(block, 0, 0).x + label.width <= left + item.width + 0.5,
                           "the label stays in its capsule: " + label.mapToItem(block, 0, 0).x + "+" + label.width + " vs " + left + "+" + item.width)
                }
            }
            // Wide enough, nothing is cut.
            if (data.width >= 600) {
                compare(findChild(block, "codeLanguage").width, findChild(block, "codeLanguage").implicitWidth)
                const badge = findChild(block, "verifyBadge")
                compare(badge.width, badge.implicitWidth)
            }
        }

        function test_emptyLanguageShowsCode() {
            const block = make("x")
            compare(findChild(block, "codeLanguage").text, "코드")
        }

        function test_verifiedCodeCopiesAtOnceWholeCode() {
            const code = root.numbered(30)
            const block = make(code, { kind: "passed", label: "helm 통과", spoken: "helm 통과",
                                       symbol: "checkmark.seal", tone: "positive", filled: true })
            mouseClick(findChild(block, "copyButton"))
            verify(!block.confirming)
            compare(CopyGuard.clipboardText(), code)
            verify(block.copied)
            compare(findChild(block, "copyButton").Accessible.name, "복사했어요")
            tryCompare(block, "copied", false, 3000)
            compare(findChild(block, "copyButton").Accessible.name, "코드 복사")
        }

        function test_unverifiedCodeAsksAndEscapeCancels() {
            CopyGuard.copy("before")
            const block = make("secret = 1")
            mouseClick(findChild(block, "copyButton"))
            verify(block.confirming)
            tryVerify(() => block.confirming)
            keyClick(Qt.Key_Escape)
            tryCompare(block, "confirming", false)
            compare(CopyGuard.clipboardText(), "before")
            verify(!CopyGuard.off)
        }

        function test_returnCopiesAnywayAndDontAskAgainTurnsGuardOff() {
            const failed = { kind: "failed", label: "terraform 실패 · 오류 1개", spoken: "실패, terraform, 오류 1개",
                             symbol: "exclamationmark.triangle", tone: "negative", filled: true,
                             guardReason: "terraform를 통과하지 못했어요. 적용 전에 직접 확인해 주세요." }
            const block = make("a\nb", failed)
            mouseClick(findChild(block, "copyButton"))
            verify(block.confirming)
            block.dontAskAgain = true
            keyClick(Qt.Key_Return)
            tryCompare(block, "confirming", false)
            compare(CopyGuard.clipboardText(), "a\nb")
            verify(CopyGuard.off)
            // No block asks again while the guard is off.
            const other = make("c", failed)
            mouseClick(findChild(other, "copyButton"))
            verify(!other.confirming)
            compare(CopyGuard.clipboardText(), "c")
        }

        function test_cancelKeepsToggleForNextTime() {
            const block = make("x")
            block.requestCopy()
            block.dontAskAgain = true
            block.cancelGuard()
            verify(!CopyGuard.off)
            block.requestCopy()
            verify(block.confirming)
            verify(block.dontAskAgain)
            block.cancelGuard()
        }
    }
}
