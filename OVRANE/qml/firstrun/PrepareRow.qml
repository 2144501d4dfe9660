import QtQuick
import QtQuick.Layouts
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs
import Ovrane.Download
import Ovrane.FirstRun

// A prepare-page row: a title and a detail line, both shown as written.
PrepareRowCard {
    id: row

    property string title: ""
    property string detail: ""

    spoken: title + "\n" + detail

    Text {
        Layout.fillWidth: true
        text: row.title
        textFormat: Text.PlainText
        Typeset.style: TypeScale.bodyStrong
        color: OvranePalette.textPrimary
        wrapMode: Text.Wrap
        Accessible.ignored: true
    }
    Text {
        objectName: "detail"
        Layout.fillWidth: true
        text: row.detail
        textFormat: Text.PlainText
        Typeset.style: TypeScale.footnote
        color: OvranePalette.textSecondary
        wrapMode: Text.Wrap
        Accessible.ignored: true
    }
}
