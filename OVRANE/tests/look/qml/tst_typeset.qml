import QtQuick
import QtQuick.Controls
import QtTest
import Ovrane

// The text-style modifier on real text items: font, spacing between lines
// only once a text has more than one line, and nothing else touched. On a
// container it reaches the texts inside that have no style of their own.
Item {
    id: root
    width: 400
    height: 400

    Component {
        id: styledText
        Text {
            property var style
            Typeset.style: style
            color: OvranePalette.textSecondary
            horizontalAlignment: Text.AlignRight
            wrapMode: Text.Wrap
        }
    }

    Component {
        id: styledColumn
        Column {
            property var style
            property alias plain: plain
            property alias label: label
            property alias own: own
            property alias deep: deep
            property alias inOwnBranch: inOwnBranch
            property alias repeater: repeater
            Typeset.style: style
            Text { id: plain; text: "첫 줄\n둘째 줄" }
            Label { id: label; text: "라벨" }
            Text { id: own; text: "제 스타일"; Typeset.style: TypeScale.footnote }
            Row {
                Rectangle {
                    width: 10
                    height: 10
                    Text { id: deep; text: "깊이" }
                }
            }
            Column {
                Typeset.style: TypeScale.code
                Text { id: inOwnBranch; text: "코드" }
            }
            Repeater {
                id: repeater
                model: 0
                Text { text: "나중 " + index }
            }
        }
    }

    FontMetrics { id: metrics }

    TestCase {
        name: "Typeset"
        when: windowShown

        function test_styles_data() {
            return [
                { tag: "body", style: TypeScale.body, spacing: 7.5, mono: false },
                { tag: "button", style: TypeScale.button, spacing: 3, mono: false },
                { tag: "display", style: TypeScale.display, spacing: 8.4, mono: false },
                { tag: "code", style: TypeScale.code, spacing: 7, mono: true },
                { tag: "codeSmall", style: TypeScale.codeSmall, spacing: 6.5, mono: true },
            ]
        }

        function test_styles(data) {
            const t = createTemporaryObject(styledText, root, { style: data.style, text: "한 줄" })
            verify(t)
            compare(t.font.pixelSize, data.style.size)
            compare(t.font.family === "Pretendard Variable", !data.mono)
            // One line: the face's own height, no spacing added.
            compare(t.lineCount, 1)
            compare(t.lineHeightMode, Text.ProportionalHeight)
            compare(t.lineHeight, 1.0)
            // Two lines: the style's spacing goes between them.
            t.text = "첫 줄\n둘째 줄"
            compare(t.lineCount, 2)
            compare(t.lineHeightMode, Text.FixedHeight)
            metrics.font = t.font
            fuzzyCompare(t.lineHeight, metrics.lineSpacing + data.spacing, 0.01)
            // Wrapping into lines counts too, and going back to one line undoes it.
            t.text = "가나다라마바사아자차카타파하 ".repeat(12)
            t.width = 200
            verify(t.lineCount > 1)
            compare(t.lineHeightMode, Text.FixedHeight)
            t.width = 100000
            t.text = "한 줄"
            compare(t.lineCount, 1)
            compare(t.lineHeightMode, Text.ProportionalHeight)
            // The view's own colour and alignment are left alone.
            compare(t.color, OvranePalette.textSecondary)
            compare(t.horizontalAlignment, Text.AlignRight)
        }

        function test_changingTheStyleRetypes() {
            const t = createTemporaryObject(styledText, root, { style: TypeScale.footnote, text: "가" })
            compare(t.font.pixelSize, 13)
            t.style = TypeScale.title
            compare(t.font.pixelSize, 22)
            compare(t.font.styleName, "Bold")
        }

        function test_containerStylesTheTextsInside() {
            const c = createTemporaryObject(styledColumn, root, { style: TypeScale.title })
            verify(c)
            const title = TypeScale.title
            // Texts and controls inside, at any depth, take the container's style.
            for (const t of [c.plain, c.label, c.deep]) {
                compare(t.font.family, title.font.family)
                compare(t.font.pixelSize, title.size)
                compare(t.font.styleName, title.font.styleName)
            }
            // The spacing between lines comes along with the font.
            compare(c.plain.lineCount, 2)
            compare(c.plain.lineHeightMode, Text.FixedHeight)
            metrics.font = c.plain.font
            fuzzyCompare(c.plain.lineHeight, metrics.lineSpacing + title.lineSpacing, 0.01)
            // A text with its own style keeps it; a container with its own
            // style hands its own on.
            compare(c.own.font.pixelSize, TypeScale.footnote.size)
            compare(c.own.font.styleName, TypeScale.footnote.font.styleName)
            compare(c.inOwnBranch.font.pixelSize, TypeScale.code.size)
            compare(c.inOwnBranch.font.family, TypeScale.code.font.family)
            // Texts added later are styled when they arrive.
            c.repeater.model = 2
            compare(c.repeater.count, 2)
            for (let i = 0; i < 2; ++i) {
                compare(c.repeater.itemAt(i).font.pixelSize, title.size)
                compare(c.repeater.itemAt(i).font.styleName, title.font.styleName)
            }
            // A new style on the container retypes the unstyled texts only.
            c.style = TypeScale.body
            compare(c.plain.font.pixelSize, TypeScale.body.size)
            compare(c.label.font.styleName, TypeScale.body.font.styleName)
            compare(c.deep.font.pixelSize, TypeScale.body.size)
            compare(c.repeater.itemAt(1).font.pixelSize, TypeScale.body.size)
            compare(c.own.font.pixelSize, TypeScale.footnote.size)
            compare(c.inOwnBranch.font.pixelSize, TypeScale.code.size)
        }
    }
}
