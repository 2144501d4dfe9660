import QtQuick
import QtQuick.Templates as T
import Ovrane.Core
import Ovrane.Look

// The application's filled accent button. The view that uses it keeps the
// action, the label text and whether it is enabled; a button disabled by its
// container is drawn disabled too. The whole rectangle takes the clicks, and
// pressing changes the fill at once, without animation.
T.Button {
    id: control

    // At least 52 high with the label centred; as wide as the label unless the
    // view stretches the button.
    padding: 0
    implicitWidth: Math.max(implicitBackgroundWidth, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(52, implicitContentHeight + topPadding + bottomPadding)
    opacity: enabled ? 1.0 : 0.5

    contentItem: Text {
        text: control.text
        Typeset.style: TypeScale.button
        color: OvranePalette.onAccent
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        radius: 12
        color: OvranePalette.accent
        opacity: control.pressed ? 0.85 : 1.0
    }
}
