import QtQuick
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs
import Ovrane.Download
import Ovrane.FirstRun

// What a new user sees before the conversation: the brand page, then the
// prepare page, each fading in and out over 0.2 s. The screen stores nothing:
// `finish` is the host's to act on. The page shown holds the keyboard focus.
FocusScope {
    id: view

    signal finish()
    property AppSettings settings: null
    // The content installer the prepare page follows (the process's own unless given).
    property var installer: ContentInstaller
    // 0 the brand page, 1 the prepare page; only the brand page moves it, once.
    property int page: 0
    readonly property alias brandPage: brand.item
    readonly property alias preparePage: prepare.item

    Loader {
        id: brand
        anchors.fill: parent
        focus: view.page === 0
        active: opacity > 0
        opacity: view.page === 0 ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
        sourceComponent: BrandMomentView {
            onProceed: view.page = 1
        }
    }

    Loader {
        id: prepare
        anchors.fill: parent
        focus: view.page !== 0
        active: view.page !== 0
        opacity: view.page !== 0 ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
        sourceComponent: PrepareView {
            settings: view.settings
            installer: view.installer
            onStart: view.finish()
        }
    }
}
