import QtQuick
import QtQuick.Window
import QtQuick.Layouts
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs
import Ovrane.Download
import Ovrane.FirstRun

// The first page a new user sees: stars, the orb and the slogan on a dark
// canvas whatever the theme. A click anywhere, Return or Space moves on.
FocusScope {
    id: page

    // The user asked to move on.
    signal proceed()
    property bool reduceMotion: MotionPreference.reduceMotion
    // Whether the orb is visible; set once the page is up.
    property bool shown: false

    // Every colour of this page is the tokens' dark value.
    FixedPalette {
        id: night
        appearance: "dark"
    }

    focus: true
    activeFocusOnTab: true

    Accessible.role: Accessible.Button
    Accessible.name: BrandTexts.slogan + "\n" + tagline.Accessible.name
    Accessible.description: "눌러서 계속해요"
    Accessible.onPressAction: page.proceed()

    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Space) {
            event.accepted = true
            page.proceed()
        }
    }

    // Keys work without a click first: the page takes the focus when it shows
    // and whenever its window becomes active with the focus nowhere in it.
    readonly property bool windowActive: Window.active
    onWindowActiveChanged: if (windowActive && !page.activeFocus) page.forceActiveFocus()
    Component.onCompleted: {
        page.forceActiveFocus()
        page.shown = true
    }

    Rectangle {
        anchors.fill: parent
        color: night.canvas
    }
    StarField {
        anchors.fill: parent
        colors: night
        starOpacity: 1.0
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 32

        Item { Layout.fillHeight: true }
        OvraneOrbHero {
            objectName: "brandOrb"
            Layout.alignment: Qt.AlignHCenter
            size: 160
            orbState: "idle"
            colors: night
            opacity: page.shown ? 1 : 0
            Behavior on opacity {
                enabled: !page.reduceMotion
                NumberAnimation { duration: 1200; easing.type: Easing.OutQuad }
            }
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: BrandTexts.slogan
            Typeset.style: TypeScale.slogan
            color: night.textPrimary
            horizontalAlignment: Text.AlignHCenter
            Accessible.ignored: true
        }
        Item { Layout.fillHeight: true }
        Text {
            id: tagline
            Layout.alignment: Qt.AlignHCenter
            text: "- 온디바이스 AI는 OVRANE -"
            Typeset.style: TypeScale.footnote
            color: night.textSecondary
            Accessible.name: "온디바이스 AI, 오브란"
            Accessible.ignored: true
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 24
            text: "클릭하거나 Return을 누르면 시작해요"
            Typeset.style: TypeScale.footnote
            color: night.textSecondary
            Accessible.ignored: true
        }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: page.proceed()
    }
}
