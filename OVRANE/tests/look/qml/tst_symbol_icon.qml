import QtQuick
import QtTest
import Ovrane

// The symbol item: sized by the font size it stands for, centred in a larger
// frame, and honest about names it cannot draw.
Item {
    id: root
    width: 200
    height: 200

    Component {
        id: icon
        SymbolIcon {}
    }

    TestCase {
        name: "SymbolIcon"
        when: windowShown

        function test_sizeAndNames() {
            const s = createTemporaryObject(icon, root, { name: "chevron.right", pointSize: 10 })
            verify(s.known)
            compare(s.implicitWidth, 12.5)
            compare(s.implicitHeight, 12.5)
            s.pointSize = 17
            compare(s.implicitWidth, 17 * 1.25)
            s.name = "chevron.rigth"
            verify(!s.known)
            // A frame larger than the symbol keeps the symbol's size, centred.
            s.name = "circle.fill"
            s.color = OvranePalette.accent
            s.width = 60
            s.height = 60
            const shot = grabImage(s)
            verify(Qt.colorEqual(shot.pixel(30, 30), OvranePalette.accent))
            verify(!Qt.colorEqual(shot.pixel(15, 30), OvranePalette.accent))
        }
    }
}
