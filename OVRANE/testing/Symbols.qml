import QtQuick
import Ovrane

// Every symbol the painter knows, at the sizes the views use.
Flow {
    id: root
    spacing: 8
    padding: 12
    property var names: []
    property real pointSize: 17
    property int weight: 400

    Repeater {
        model: root.names
        delegate: Column {
            required property string modelData
            width: 104
            spacing: 4
            SymbolIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: parent.modelData
                pointSize: root.pointSize
                weight: root.weight
                color: OvranePalette.accent
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: parent.modelData
                wrapMode: Text.WrapAnywhere
                Typeset.style: TypeScale.codeSmall
                color: OvranePalette.textSecondary
            }
        }
    }
}
