import QtQuick
import Ovrane

// Every text style with a Korean and Latin specimen, two lines each so that
// the line spacing shows.
Column {
    id: root
    spacing: 12
    padding: 12
    property string sample: "검증을 통과한 코드예요. Verified code 0123\n다음 줄은 줄 간격을 보여 줘요."
    // Every style name in table order (given by the gallery).
    property var styleNames: []

    Repeater {
        model: root.styleNames
        delegate: Column {
            required property string modelData
            width: root.width - 24
            spacing: 2
            Text {
                text: parent.modelData
                Typeset.style: TypeScale.codeSmall
                color: OvranePalette.textSecondary
            }
            Text {
                width: parent.width
                text: root.sample
                wrapMode: Text.Wrap
                Typeset.style: TypeScale[parent.modelData]
                color: OvranePalette.textPrimary
            }
        }
    }
}
