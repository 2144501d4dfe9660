import QtQuick
import QtQuick.Window

Window {
    id: window
    width: 960
    height: 720
    minimumWidth: 640
    minimumHeight: 480
    visible: true
    title: "OVRANE"
}
