import QtQuick
import Ovrane
import Ovrane.Core
import Ovrane.Look
import Ovrane.Orbs
import Ovrane.Download
import Ovrane.Answer
import Ovrane.FirstRun
import Ovrane.Window
import Ovrane.Settings

// The application's main window over the one conversation store.
MainWindow {
    store: App.store
    settings: App.settings
    app: App
    showFirstRun: App.showFirstRun
}
