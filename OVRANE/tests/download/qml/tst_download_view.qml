import QtQuick
import QtTest
import Ovrane
import DownloadTesting

// The card and the form on one installer: the download button starts the run
// in both, the stop button of either ends it, and the offer comes back with
// what was already downloaded counted as done.
Item {
    width: 520
    height: 960

    ContentDownloadView {
        id: card
        style: "card"
        installer: DownloadTest.installer
        width: 480
    }
    ContentDownloadView {
        id: form
        style: "form"
        installer: DownloadTest.installer
        y: 480
        width: 480
    }

    TextMetrics { id: plain }

    TestCase {
        name: "DownloadView"
        when: windowShown

        // The shown item of that name inside `item`.
        function find(item, name) {
            if (item.objectName === name && item.visible) return item
            for (let i = 0; i < item.children.length; ++i) {
                const found = find(item.children[i], name)
                if (found) return found
            }
            return null
        }

        function test_1_offerInEachStyle() {
            compare(card.presenter.block, "offer")
            // The larger model in both, whatever this computer's own size is.
            mouseClick(find(card, "tier:standard"))
            mouseClick(find(form, "tier:standard"))
            compare(form.presenter.tier, "standard")
            verify(find(card, "cardTitle"))
            verify(find(card, "cardFrame"))
            verify(!find(form, "cardTitle"))
            verify(!find(form, "cardFrame"))
            compare(find(card, "footer").text, find(form, "footer").text)
            compare(find(card, "downloadButton").text, "받기 · 450 KB")
            // The filled button spans the card; the form's is a plain button.
            compare(find(card, "downloadButton").width, card.width - 32)
            verify(find(form, "downloadButton").width < form.width / 2)

            // Each view keeps its own model size: the smaller model changes the
            // card's size and leaves the form's alone.
            mouseClick(find(card, "tier:light"))
            compare(card.presenter.tier, "light")
            compare(find(card, "downloadButton").text, "받기 · 250 KB")
            compare(find(form, "downloadButton").text, "받기 · 450 KB")
            mouseClick(find(card, "tier:standard"))
            compare(card.presenter.tier, "standard")
        }

        function test_2_downloadThenStop() {
            mouseClick(find(card, "downloadButton"))
            // Both views follow the run; the model file is held after its first piece.
            tryCompare(card.presenter, "block", "progress")
            tryCompare(form.presenter, "block", "progress")
            tryVerify(function() { return DownloadTest.installer.done >= 50000 }, 10000)
            tryCompare(find(card, "progressBar"), "value", 50000 / 450000)
            compare(find(card, "progressBar").Accessible.description, "11퍼센트")
            // A title that looks like markup is shown as it is.
            const title = find(form, "progressText")
            compare(title.text, "<b>big</b> 팩 받는 중")
            plain.font = title.font
            plain.text = title.text
            fuzzyCompare(title.implicitWidth - title.leftPadding - title.rightPadding, plain.advanceWidth, 2)
            compare(find(form, "sizesText").text, "50 KB / 450 KB")
            verify(!find(card, "downloadButton"))

            // The form's stop ends the run for both; what arrived is kept.
            mouseClick(find(form, "stopButton"))
            tryCompare(DownloadTest.installer, "kind", "idle", 10000)
            tryCompare(card.presenter, "block", "offer")
            compare(form.presenter.block, "offer")
            const label = find(card, "downloadButton").text
            verify(label.startsWith("이어서 받기 · "), label)
            verify(!find(card, "failureText"))
            DownloadTest.openGate()
        }

        function test_3_narrowFormWrapsItsRows() {
            form.width = 220
            const standard = find(form, "tier:standard")
            const light = find(form, "tier:light")
            tryVerify(function() { return standard.contentItem.lineCount > 1 })
            verify(!standard.contentItem.truncated)
            // The rows' positioner places them at its next polish.
            tryVerify(function() { return light.y >= standard.y + standard.height }, 5000, "rows do not overlap")
            form.width = 480
        }
    }
}
