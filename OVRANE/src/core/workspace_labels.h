// How a workspace item of a question is named on screen: its symbol, its
// accessible name and the question's workspace line. The window's workspace
// views and the answer's question line show the same words.
#pragma once

#include "core/turn.h"

#include <QtCore/QVariantMap>

#include <string>
#include <string_view>
#include <vector>

namespace ovrane::app {

namespace window {

// "folder" or "doc.text".
std::string_view itemSymbol(bool isFolder);
// "폴더 " or "파일 ", then the label.
std::string nameAccessibleLabel(const WorkspaceName& name);
// "읽은 범위: " and the labels joined with ", ".
std::string questionLineLabel(const std::vector<WorkspaceName>& names);

}  // namespace window

// One workspace name as the name label shows it: {label, isFolder, symbol,
// accessibleName}.
QVariantMap workspaceNameMap(const WorkspaceName& name);

}  // namespace ovrane::app
