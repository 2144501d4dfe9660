import QtQuick
import QtQuick.Controls
import Ovrane

// The ground of a window drawn in the platform's own controls (the settings
// and licences windows): its controls take the application palette, which the
// theme sets from the colour tokens. Without it a control keeps its style's
// built-in palette and a night window shows dark text on a dark ground.
// They take the application font too, at the platform's sizes: the machine's
// default face would set Latin in one face and Korean in another. Plain text
// items, which inherit no font, name `TypeScale.family` (or `codeFamily`).
Control {
    SystemPalette { id: system; colorGroup: SystemPalette.Active }

    font.family: TypeScale.family

    palette.window: system.window
    palette.windowText: system.windowText
    palette.base: system.base
    palette.alternateBase: system.alternateBase
    palette.text: system.text
    palette.button: system.button
    palette.buttonText: system.buttonText
    palette.highlight: system.highlight
    palette.highlightedText: system.highlightedText
    palette.light: system.light
    palette.midlight: system.midlight
    palette.mid: system.mid
    palette.dark: system.dark
    palette.shadow: system.shadow
}
