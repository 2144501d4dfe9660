import QtQuick
import Ovrane
import OvraneGallery

// The main window's frame over a conversation in the state the fixture names.
Item {
    id: sample

    property string conversation: "empty"
    implicitHeight: 760

    GalleryConversation {
        id: conversation
        state: sample.conversation
    }

    RootView {
        anchors.fill: parent
        store: conversation.store
    }
}
