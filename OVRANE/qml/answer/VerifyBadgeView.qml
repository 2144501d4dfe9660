import QtQuick
import QtQuick.Shapes
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs
import Ovrane.Answer

// One capsule that tells a code block's verification result: symbol, label,
// colours and border by the result's kind (a badge map from the turn presenter).
Item {
    id: badge

    required property var result

    readonly property color tone: result.tone === "positive" ? OvranePalette.amber
                                : result.tone === "negative" ? OvranePalette.red : OvranePalette.textSecondary
    objectName: "verifyBadge"
    implicitWidth: symbol.width + row.spacing + label.implicitWidth + 16
    implicitHeight: 24
    Accessible.role: Accessible.StaticText
    Accessible.name: result.spoken || ""

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        visible: !!badge.result.filled
        color: badge.result.tone === "negative" ? OvranePalette.redSoft : OvranePalette.amberSoft
    }
    Shape {
        anchors.fill: parent
        visible: !!badge.result.bordered
        ShapePath {
            strokeColor: badge.result.tone === "positive" ? OvranePalette.amber : OvranePalette.textTertiary
            strokeWidth: 1
            fillColor: "transparent"
            strokeStyle: !!badge.result.dashed ? ShapePath.DashLine : ShapePath.SolidLine
            dashPattern: [3, 2]
            startX: badge.height / 2; startY: 0.5
            PathLine { x: badge.width - badge.height / 2; y: 0.5 }
            PathArc { x: badge.width - badge.height / 2; y: badge.height - 0.5; radiusX: badge.height / 2 - 0.5; radiusY: radiusX }
            PathLine { x: badge.height / 2; y: badge.height - 0.5 }
            PathArc { x: badge.height / 2; y: 0.5; radiusX: badge.height / 2 - 0.5; radiusY: radiusX }
        }
    }
    // Narrower than it wants (a narrow code block), the label is cut with an ellipsis.
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        SymbolIcon {
            id: symbol
            anchors.verticalCenter: parent.verticalCenter
            name: badge.result.symbol
            color: badge.tone
            pointSize: 11
            weight: Font.DemiBold
            Accessible.ignored: true
        }
        Text {
            id: label
            objectName: "badgeLabel"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, Math.min(implicitWidth, badge.width - 16 - symbol.width - row.spacing))
            text: badge.result.label
            textFormat: Text.PlainText
            elide: Text.ElideRight
            Typeset.style: TypeScale.footnoteStrong
            color: badge.tone
        }
    }
}
