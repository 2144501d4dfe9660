// Any text either decodes to a catalog that survives its own encoding, or is
// refused; nothing else may happen.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ovrane/content/content_catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto catalog = ovrane::content::ContentCatalog::decode(text);
    if (catalog && ovrane::content::ContentCatalog::decode(catalog->encode()) != catalog) std::abort();
    return 0;
}
