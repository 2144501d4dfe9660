import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs
import Ovrane.Answer
import Ovrane.Window

// A menu command with its keyboard shortcut shown at the trailing edge, as
// desktop menus show them ("Ctrl+N").
MenuItem {
    id: item

    objectName: "command:" + text
    readonly property string shortcutText: action ? WindowTexts.shortcutText(action.shortcut) : ""

    contentItem: RowLayout {
        spacing: 24
        Text {
            Layout.fillWidth: true
            text: item.text
            font: item.font
            color: !item.enabled ? OvranePalette.textTertiary
                   : item.highlighted ? item.palette.highlightedText : OvranePalette.textPrimary
            elide: Text.ElideRight
        }
        Text {
            objectName: "shortcutText"
            visible: text.length > 0
            text: item.shortcutText
            font: item.font
            color: item.highlighted ? item.palette.highlightedText : OvranePalette.textSecondary
        }
    }
}
