import QtQuick
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs
import Ovrane.Answer

// The status dot of one verification step: filled by kind, hollow when the
// check could not run.
Rectangle {
    id: dot

    required property string kind

    width: 6
    height: 6
    radius: 3
    color: kind === "info" ? OvranePalette.textSecondary
         : kind === "failed" ? OvranePalette.red
         : kind === "unavailable" ? "transparent" : OvranePalette.amber
    border.width: kind === "unavailable" ? 1 : 0
    border.color: OvranePalette.textTertiary
    Accessible.ignored: true
}
