import QtQuick
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs

// The large still orb of the empty and welcome screens.
OrbHeroCanvas {
    property real size: 88
    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true
}
