import QtQuick
import Ovrane

// Every colour token as a 24 x 24 swatch with its name, one per 32-pixel row:
// swatch i covers x 12..36 and y 32 i + 4 .. 32 i + 28 (the gallery tests
// probe these squares).
Column {
    id: root
    property int rowHeight: 32

    Repeater {
        model: root.tokenNames
        delegate: Item {
            required property string modelData
            width: root.width
            height: root.rowHeight
            Rectangle {
                x: 12
                y: 4
                width: 24
                height: 24
                color: OvranePalette[parent.modelData]
                border.width: 0
            }
            Text {
                x: 48
                anchors.verticalCenter: parent.verticalCenter
                text: parent.modelData
                Typeset.style: TypeScale.footnote
                color: OvranePalette.textPrimary
            }
        }
    }

    // Every token name in table order (given by the gallery).
    property var tokenNames: []
}
