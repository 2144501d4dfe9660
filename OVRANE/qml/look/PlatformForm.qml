import QtQuick
import QtQuick.Controls
import Ovrane.Core
import Ovrane.Look

// The ground of a window drawn in the platform's own controls (the settings
// and licences windows): its controls take the application palette, which the
// theme sets from the colour tokens. Without it a control keeps its style's
// built-in palette and a night window shows dark text on a dark ground.
// They take the application font too, at the platform's sizes: the machine's
// default face would set Latin in one face and Korean in another. Plain text
// items, which inherit no font, name `TypeScale.family` (or `codeFamily`).
// A control that takes the keyboard inside a scrolling pane of the form
// (Tab, Shift+Tab, the arrows) is scrolled into sight.
Control {
    id: form

    SystemPalette { id: system; colorGroup: SystemPalette.Active }

    // The pane scrolled is the nearest Flickable around `item`.
    function bringIntoSight(item) {
        for (let p = item ? item.parent : null; p && p !== form; p = p.parent) {
            if (p.flicking === undefined || p.contentItem === undefined) continue
            const r = item.mapToItem(p.contentItem, 0, 0, item.width, item.height)
            const margin = 12
            if (r.y < p.contentY)
                p.contentY = Math.max(0, r.y - margin)
            else if (r.y + r.height > p.contentY + p.height)
                p.contentY = Math.max(0, Math.min(p.contentHeight - p.height, r.y + r.height + margin - p.height))
            return
        }
    }
    Connections {
        target: form.Window.window
        function onActiveFocusItemChanged() { form.bringIntoSight(form.Window.activeFocusItem) }
    }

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
