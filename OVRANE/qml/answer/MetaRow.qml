import QtQuick
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs
import Ovrane.Answer

// The answer's opening row: the orb mark, the "AI 생성" or "미리보기" chip, the
// wordmark and, once the answer is finished, its time.
Row {
    id: row

    property string seconds: ""
    property string chip: "AI 생성"

    spacing: 8
    height: 20

    // The orb glyph stands here until the orb drawings land.
    OrbMark {
        anchors.verticalCenter: parent.verticalCenter
        size: 20
        Accessible.ignored: true
    }
    Item {
        anchors.verticalCenter: parent.verticalCenter
        width: chipText.implicitWidth + 16
        height: 20
        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: "transparent"
            border.color: OvranePalette.textTertiary
            border.width: 1
        }
        Text {
            id: chipText
            objectName: "metaChip"
            anchors.centerIn: parent
            text: row.chip
            Typeset.style: TypeScale.footnoteStrong
            color: OvranePalette.textSecondary
        }
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: "OVRANE"
        Typeset.style: TypeScale.footnoteBold
        font.letterSpacing: 0.3
        color: OvranePalette.textPrimary
        Accessible.name: "오브란"
    }
    Text {
        objectName: "metaSeconds"
        anchors.verticalCenter: parent.verticalCenter
        visible: row.seconds.length > 0
        text: row.seconds
        Typeset.style: TypeScale.footnote
        color: OvranePalette.textSecondary
    }
}
