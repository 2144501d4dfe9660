import QtQuick
import QtQuick.Layouts
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs
import Ovrane.Download
import Ovrane.FirstRun

// The card of one prepare-page row: the content stacked at the leading edge
// on the surface colour, read out as one element.
Rectangle {
    id: card

    default property alias content: column.data
    // What a screen reader says for the whole card.
    property string spoken: ""

    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 32
    radius: 16
    color: OvranePalette.surface
    border.width: 1
    border.color: OvranePalette.border

    Accessible.role: Accessible.StaticText
    Accessible.name: spoken

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 16
        spacing: 8
    }
}
