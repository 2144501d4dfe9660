import QtQuick
import QtQuick.Controls
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs
import Ovrane.Answer

// The receipt under a finished answer (sources, verdict, made on this
// computer); a click opens the turn's record in the inspector.
AbstractButton {
    id: strip

    objectName: "proofStrip"
    implicitWidth: row.implicitWidth
    implicitHeight: Math.max(32, row.implicitHeight)
    Accessible.name: text + ", 검증 기록과 출처 보기"
    focusPolicy: Qt.TabFocus
    FocusRing { controlRadius: 6 }

    contentItem: Item {
        Row {
            id: row
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: strip.text
                textFormat: Text.PlainText
                Typeset.style: TypeScale.footnote
                color: OvranePalette.textSecondary
            }
            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "chevron.right"
                pointSize: 10
                weight: Font.DemiBold
                color: OvranePalette.textSecondary
            }
        }
    }
    background: Item {}
}
