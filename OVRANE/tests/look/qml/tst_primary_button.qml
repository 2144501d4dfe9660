import QtQuick
import QtTest
import Ovrane

// The primary button: size from its label, pressed and disabled looks, the
// whole rectangle as hit area, and the dark colours under the night theme.
Item {
    id: root
    width: 600
    height: 400

    Component {
        id: buttonInBox
        Item {
            property alias button: button
            width: 600
            height: 200
            PrimaryButton {
                id: button
                text: "시작하기"
            }
        }
    }

    SignalSpy {
        id: clicks
        signalName: "clicked"
    }

    TestCase {
        name: "PrimaryButton"
        when: windowShown

        function makeButton() {
            const box = createTemporaryObject(buttonInBox, root)
            verify(box)
            clicks.clear()
            clicks.target = box.button
            return box
        }

        function test_sizeFollowsTheLabelAndStretches() {
            const box = makeButton()
            const b = box.button
            compare(b.height, 52)
            compare(b.width, b.contentItem.implicitWidth)
            verify(b.width > 20 && b.width < 200, "as narrow as its label: " + b.width)
            // A view that wants the full width stretches the button; the label stays centred.
            b.width = 600
            compare(b.width, 600)
            fuzzyCompare(b.contentItem.x + b.contentItem.width / 2, 300, 1)
            // A long label that wraps or grows keeps the 52 minimum only as a floor.
            compare(Math.max(52, b.contentItem.implicitHeight), b.implicitHeight)
        }

        function test_pressedShowsTheAccentAt85PercentUntilRelease() {
            const b = makeButton().button
            compare(b.background.opacity, 1.0)
            mousePress(b, b.width / 2, b.height / 2)
            compare(b.pressed, true)
            compare(b.background.opacity, 0.85)
            compare(b.opacity, 1.0)
            mouseRelease(b, b.width / 2, b.height / 2)
            compare(b.background.opacity, 1.0)
            compare(clicks.count, 1)
        }

        // Corners and edges outside the text still press the button.
        function test_wholeRectangleIsTheHitArea() {
            const b = makeButton().button
            b.width = 300
            const points = [[1, 1], [b.width - 1, 1], [1, b.height - 1], [b.width - 1, b.height - 1],
                            [b.width / 2, 2], [4, b.height / 2]]
            for (let i = 0; i < points.length; ++i)
                mouseClick(b, points[i][0], points[i][1])
            compare(clicks.count, points.length)
            // Just outside does not.
            mouseClick(b.parent, b.width + 2, b.height / 2)
            mouseClick(b.parent, 10, b.height + 2)
            compare(clicks.count, points.length)
        }

        function test_disabledIsHalfOpaqueAndIgnoresClicks() {
            const box = makeButton()
            const b = box.button
            b.enabled = false
            compare(b.opacity, 0.5)
            mouseClick(b, b.width / 2, b.height / 2)
            compare(clicks.count, 0)
            b.enabled = true
            compare(b.opacity, 1.0)
            // Disabled by its container: drawn disabled as well.
            box.enabled = false
            compare(b.enabled, false)
            compare(b.opacity, 0.5)
            mouseClick(b, b.width / 2, b.height / 2)
            compare(clicks.count, 0)
        }

        function test_styleAndColoursFollowTheTheme() {
            const b = makeButton().button
            compare(b.contentItem.font.pixelSize, TypeScale.button.size)
            compare(b.background.radius, 12)
            Theme.current = "dawn"
            verify(!OvranePalette.dark)
            compare(b.background.color, OvranePalette.accent)
            compare(b.contentItem.color, OvranePalette.onAccent)
            const lightAccent = String(b.background.color)
            Theme.current = "night"
            verify(OvranePalette.dark)
            compare(b.background.color, OvranePalette.accent)
            compare(b.contentItem.color, OvranePalette.onAccent)
            verify(String(b.background.color) !== lightAccent, lightAccent)
            Theme.current = "system"
        }

        // Keyboard: a focused button is pressed with Space, as any button.
        function test_spaceActivatesAFocusedButton() {
            const b = makeButton().button
            b.forceActiveFocus()
            keyClick(Qt.Key_Space)
            compare(clicks.count, 1)
        }
    }
}
