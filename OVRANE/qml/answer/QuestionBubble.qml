import QtQuick
import QtQuick.Shapes
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs
import Ovrane.Answer

// The question as typed, in a bubble on the trailing side: at most 80 % of the
// width, hugging short text, with an accent line over its small corner.
Item {
    id: root

    required property string text

    implicitHeight: bubble.height
    Accessible.role: Accessible.StaticText
    Accessible.name: "내 질문: " + text

    TextMetrics {
        id: metrics
        text: root.text
        font: TypeScale.bodyLarge.font
    }
    Shape {
        id: bubble
        anchors.right: parent.right
        width: Math.min(metrics.advanceWidth + 2, root.width * 0.8 - 32) + 32
        height: question.implicitHeight + 24
        ShapePath {
            fillColor: OvranePalette.bubble
            strokeColor: OvranePalette.border
            strokeWidth: 1
            startX: 16; startY: 0.5
            PathLine { x: bubble.width - 16; y: 0.5 }
            PathArc { x: bubble.width - 0.5; y: 16; radiusX: 15.5; radiusY: 15.5 }
            PathLine { x: bubble.width - 0.5; y: bubble.height - 6 }
            PathArc { x: bubble.width - 6; y: bubble.height - 0.5; radiusX: 5.5; radiusY: 5.5 }
            PathLine { x: 16; y: bubble.height - 0.5 }
            PathArc { x: 0.5; y: bubble.height - 16; radiusX: 15.5; radiusY: 15.5 }
            PathLine { x: 0.5; y: 16 }
            PathArc { x: 16; y: 0.5; radiusX: 15.5; radiusY: 15.5 }
        }
        // The accent tail over the bottom-trailing corner.
        ShapePath {
            fillColor: "transparent"
            strokeColor: OvranePalette.accent
            strokeWidth: 1
            startX: bubble.width - 0.5; startY: bubble.height - 16
            PathLine { x: bubble.width - 0.5; y: bubble.height - 6 }
            PathArc { x: bubble.width - 6; y: bubble.height - 0.5; radiusX: 5.5; radiusY: 5.5 }
            PathLine { x: bubble.width - 16; y: bubble.height - 0.5 }
        }
        TextEdit {
            id: question
            objectName: "questionText"
            x: 16
            y: 12
            width: bubble.width - 32
            readOnly: true
            selectByMouse: true
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            text: root.text
            Typeset.style: TypeScale.bodyLarge
            color: OvranePalette.textPrimary
        }
    }
}
