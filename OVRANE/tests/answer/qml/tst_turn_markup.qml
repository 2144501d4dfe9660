import QtQuick
import QtTest
import Ovrane
import AnswerTesting

// An answer whose text carries image, link and style markup pointing at a
// local server is drawn offscreen: the markup shows as text and the server
// gets no request.
Item {
    id: root
    width: 800
    height: 1200

    Component {
        id: turnComponent
        TurnView { width: 720; turnId: ""; answer: "" }
    }

    TestCase {
        name: "TurnMarkup"
        when: windowShown

        function test_markupLoadsNothing() {
            const base = "http://127.0.0.1:" + AnswerTest.port
            const text = "<img src=\"" + base + "/img.png\"> and ![alt](" + base + "/md.png)\n\n"
                       + "[link](" + base + "/link) <a href=\"" + base + "/a\">a</a> "
                       + "<link rel=stylesheet href=\"" + base + "/css\"><style>@import url(" + base + "/imp);</style>\n\n"
                       + "```hcl\n<img src=\"" + base + "/code.png\">\n"
            const view = createTemporaryObject(turnComponent, root)
            view.presenter.showText(text)
            waitForRendering(view, 2000)
            wait(300)
            compare(AnswerTest.requests, 0)
            // The tags show as typed text.
            const paragraph = findChild(view, "paragraph")
            verify(paragraph !== null)
            verify(paragraph.getText(0, paragraph.length).indexOf("<img src=") >= 0)
            // The server itself answers when asked, so a zero means nothing asked.
            const xhr = new XMLHttpRequest()
            xhr.open("GET", base + "/probe")
            xhr.send()
            tryCompare(AnswerTest, "requests", 1, 3000)
        }
    }
}
