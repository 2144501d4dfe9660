// Probe operations of the checker installs: decode a tool catalog, install a tool.
#include "probe.h"

#include "ovrane/checks/tool_catalog.h"
#include "ovrane/checks/tool_install.h"
#include "ovrane/kit/system/http_transfer.h"

namespace ovrane::probe {
namespace {

using checks::ToolCatalog;
using checks::ToolInstall;

ToolCatalog catalogOf(const json& r) {
    try {
        return ToolCatalog::parse(field<std::string>(r, "catalog"));
    } catch (const text::Error& e) {
        throw std::runtime_error(e.description());
    }
}

const Registrar load("toolCatalog.load", [](const json& r) { return json::parse(catalogOf(r).encode()); });

// Installs the named tool into "root"; the result is the installed versions,
// or the error's text. A loopback http `base` is allowed.
const Registrar install("toolInstall.install", [](const json& r) {
    ToolCatalog catalog = catalogOf(r);
    auto tool = catalog.tool(field<std::string>(r, "tool"));
    if (!tool) throw std::invalid_argument("no such tool in the catalog");
    ToolInstall::Options options;
    options.allowLoopbackHttp = sys::http::isLoopbackAddress(catalog.base);
    try {
        ToolInstall::install(*tool, catalog.base, field<std::string>(r, "root"), {}, options);
    } catch (const text::Error& e) {
        throw std::runtime_error(e.description());
    }
    return json(ToolInstall::installedVersions(field<std::string>(r, "root")));
});

}  // namespace
}  // namespace ovrane::probe
