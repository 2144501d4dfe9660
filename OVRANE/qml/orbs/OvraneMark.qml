import QtQuick
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs

// The brand mark in line art for a small square.
OrbMarkCanvas {
    property real size: 24
    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true
}
