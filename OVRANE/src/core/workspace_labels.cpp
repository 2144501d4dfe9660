/*
 * Builds the words and symbols that stand for workspace items on screen, and bundles those of one
 * item into a map for the views.
 */
#include "core/workspace_labels.h"

#include <QtCore/QString>

namespace ovrane::app {

namespace window {

std::string_view itemSymbol(bool isFolder) { return isFolder ? "folder" : "doc.text"; }

std::string nameAccessibleLabel(const WorkspaceName& name) {
    return (name.isFolder ? "폴더 " : "파일 ") + name.label;
}

// Folders and files are not told apart here: labels "a" and "b" give "읽은 범위: a, b". An empty list
// leaves the bare prefix.
std::string questionLineLabel(const std::vector<WorkspaceName>& names) {
    std::string out = "읽은 범위: ";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += names[i].label;
    }
    return out;
}

}  // namespace window

QVariantMap workspaceNameMap(const WorkspaceName& name) {
    const auto symbol = window::itemSymbol(name.isFolder);
    return {{QStringLiteral("label"), QString::fromStdString(name.label)},
            {QStringLiteral("isFolder"), name.isFolder},
            {QStringLiteral("symbol"), QString::fromUtf8(symbol.data(), qsizetype(symbol.size()))},
            {QStringLiteral("accessibleName"), QString::fromStdString(window::nameAccessibleLabel(name))}};
}

}  // namespace ovrane::app
