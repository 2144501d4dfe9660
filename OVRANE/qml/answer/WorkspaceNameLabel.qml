import QtQuick
import QtQuick.Layouts
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs
import Ovrane.Answer

// One workspace name: its symbol and label, the middle cut when too long so
// the extension stays visible.
RowLayout {
    id: name

    property string label
    property string symbol
    property string accessibleName
    property color textColor: OvranePalette.textPrimary
    // The widest the label's text may be; longer names are cut in the middle.
    property real maximumLabelWidth: 220

    spacing: 4
    Accessible.role: Accessible.StaticText
    Accessible.name: accessibleName

    SymbolIcon {
        name: name.symbol
        color: name.textColor
        pointSize: 12
    }
    Text {
        objectName: "nameText"
        Layout.maximumWidth: Math.max(0, name.maximumLabelWidth)
        text: name.label
        Typeset.style: TypeScale.footnote
        color: name.textColor
        maximumLineCount: 1
        elide: Text.ElideMiddle
    }
}
