import QtQuick
import QtQuick.Layouts
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs
import Ovrane.Answer

// The workspace a question was asked about, under its bubble at the trailing
// edge: one name label per item (folder or file symbol, long names cut in the
// middle), never wider than `maximumWidth`. One element for assistive
// technology: "읽은 범위: " and the labels.
Item {
    id: line

    // Each {label, isFolder, symbol, accessibleName}.
    property var names: []
    property string accessibleName
    property real maximumWidth: 400

    readonly property int count: names ? names.length : 0
    // The room one label's text has: the width shared out, less the gaps and a symbol.
    readonly property real labelRoom: count > 0 ? (maximumWidth - 12 * (count - 1)) / count - 20 : 0

    objectName: "questionWorkspaceLine"
    implicitWidth: Math.min(row.implicitWidth, maximumWidth)
    implicitHeight: row.implicitHeight
    width: implicitWidth
    height: implicitHeight
    clip: true
    Accessible.role: Accessible.StaticText
    Accessible.name: accessibleName

    RowLayout {
        id: row
        anchors.right: parent.right
        spacing: 12
        Repeater {
            model: line.names
            WorkspaceNameLabel {
                required property var modelData
                label: modelData.label
                symbol: modelData.symbol
                accessibleName: modelData.accessibleName
                textColor: OvranePalette.textSecondary
                maximumLabelWidth: Math.min(220, line.labelRoom)
                Accessible.ignored: true
            }
        }
    }
}
