import QtQuick
import Ovrane

// The still star field; it fills whatever its host gives it.
StarFieldCanvas {
    Accessible.ignored: true
}
