import QtQuick
import Ovrane
import OvraneGallery

// The download card in one installer state (see GalleryDownloads) and one
// style, 16 pixels in from the picture's edges.
Item {
    id: sample

    property string cardState: "fresh"
    property string style: "card"
    implicitHeight: view.implicitHeight + 32

    GalleryDownloads {
        id: downloads
        state: sample.cardState
    }

    ContentDownloadView {
        id: view
        x: 16
        y: 16
        width: sample.width - 32
        style: sample.style
        installer: downloads.installer
    }
}
