import QtQuick
import Ovrane

// The canvas a rendered view sits on, in the theme being shown.
Rectangle {
    color: OvranePalette.canvas
}
