import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs
import Ovrane.Answer
import Ovrane.Window

// The state of one checker: available, downloading, installing, failed with
// a retry button, installable with an install button, or missing.
RowLayout {
    id: control

    property alias tool: status.tool
    property alias installer: status.installer

    spacing: 8
    objectName: "toolStatus:" + status.tool
    Accessible.role: status.kind === "failed" ? Accessible.NoRole : Accessible.StaticText
    Accessible.name: status.accessibleName

    // Whether the row shows an install (or retry) button.
    readonly property bool offersInstall: status.kind === "installable" || status.kind === "failed"

    ToolStatus { id: status }
    // The disk is looked at again whenever the view shows.
    onVisibleChanged: if (visible) status.refresh()

    SymbolIcon {
        visible: status.kind === "found" || status.kind === "missing"
        name: status.kind === "found" ? "circle.fill" : "circle"
        color: OvranePalette.textSecondary
        pointSize: 9
    }
    ProgressBar {
        visible: status.kind === "downloading"
        Layout.preferredWidth: 64
        from: 0
        to: 1
        value: status.fraction
    }
    BusyIndicator {
        visible: status.kind === "installing"
        running: visible
        Layout.preferredWidth: 16
        Layout.preferredHeight: 16
    }
    AbstractButton {
        objectName: "install:" + status.tool
        visible: status.kind === "installable" || status.kind === "failed"
        focusPolicy: Qt.TabFocus
        FocusRing { controlRadius: 4 }
        Accessible.name: status.buttonAccessibleName
        ToolTip.visible: hovered && status.tooltip.length > 0
        ToolTip.text: status.tooltip
        ToolTip.delay: 600
        contentItem: RowLayout {
            spacing: 6
            SymbolIcon {
                name: "arrow.down.circle"
                color: OvranePalette.accent
                pointSize: 11
            }
            Text {
                text: status.buttonLabel
                Typeset.style: TypeScale.footnote
                color: OvranePalette.accent
            }
        }
        onClicked: status.install()
    }
    Text {
        objectName: "toolText:" + status.tool
        visible: text.length > 0
        text: status.kind === "failed" ? status.failure : status.text
        Layout.fillWidth: status.kind === "failed"
        Typeset.style: TypeScale.footnote
        color: status.kind === "failed" ? OvranePalette.red : OvranePalette.textSecondary
        wrapMode: Text.Wrap
    }
}
