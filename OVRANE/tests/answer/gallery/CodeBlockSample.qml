import QtQuick
import Ovrane

// One code block without a check result, 16 pixels in from the picture's edges.
Item {
    implicitHeight: block.height + 32

    CodeBlockView {
        id: block
        x: 16
        y: 16
        width: parent.width - 32
        language: "hcl"
        code: "resource \"aws_s3_bucket\" \"logs\" {\n  bucket = \"team-logs\"\n}\n"
    }
}
