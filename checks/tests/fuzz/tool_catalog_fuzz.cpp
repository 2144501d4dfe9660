// Any text either decodes to a tool catalog that survives its own encoding, or
// is refused; nothing else may happen.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ovrane/checks/tool_catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using ovrane::checks::ToolCatalog;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        ToolCatalog catalog = ToolCatalog::parse(text);
        if (ToolCatalog::parse(catalog.encode()) != catalog) std::abort();
    } catch (const ToolCatalog::Invalid&) {
    }
    return 0;
}
