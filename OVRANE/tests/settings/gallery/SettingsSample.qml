import QtQuick
import Ovrane
import OvraneGallery

// The settings window with its download section following a content installer
// fixed in one state (see GalleryDownloads).
Item {
    id: sample

    property string downloads: "fresh"
    implicitHeight: view.implicitHeight

    GalleryDownloads {
        id: fixed
        state: sample.downloads
    }

    SettingsView {
        id: view
        width: sample.width
        height: sample.height
        installer: fixed.installer
    }
}
