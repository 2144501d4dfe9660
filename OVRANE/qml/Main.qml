import QtQuick
import Ovrane

// The application's main window over the one conversation store.
MainWindow {
    store: App.store
    settings: App.settings
    app: App
    showFirstRun: App.showFirstRun
}
