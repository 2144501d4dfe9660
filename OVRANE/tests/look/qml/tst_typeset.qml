import QtQuick
import QtTest
import Ovrane

// The text-style modifier on real text items: font, spacing between lines
// only once a text has more than one line, and nothing else touched.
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
    }
}
