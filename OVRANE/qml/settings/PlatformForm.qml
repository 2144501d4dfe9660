import QtQuick

// The ground of a window drawn in the platform's own controls (the settings
// and licences windows): its controls take the application palette, which the
// theme sets from the colour tokens. Without it a control keeps its style's
// built-in palette and a night window shows dark text on a dark ground.
Item {
    SystemPalette { id: system; colorGroup: SystemPalette.Active }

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
