import QtQuick
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs

// The still star field; it fills whatever its host gives it.
StarFieldCanvas {
    Accessible.ignored: true
}
