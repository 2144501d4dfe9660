import QtQuick
import Ovrane

// The inspector column. The verification record itself comes in later; until
// then the pane names the turn it will show.
Rectangle {
    id: pane

    required property ChatStore store

    color: OvranePalette.surface
    ConversationPresenter {
        id: presenter
        store: pane.store
    }
    Rectangle {
        width: 1
        height: parent.height
        color: OvranePalette.border
    }
    Column {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 8
        Text {
            text: "검증 기록"
            Typeset.style: TypeScale.calloutStrong
            color: OvranePalette.textPrimary
        }
        Text {
            width: parent.width
            text: presenter.selectedQuestion
            Typeset.style: TypeScale.footnote
            color: OvranePalette.textSecondary
            wrapMode: Text.Wrap
        }
    }
}
