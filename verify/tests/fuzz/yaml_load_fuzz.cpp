// libFuzzer target: any valid UTF-8 text either loads or yields no value, and a
// loaded tree supports every tree operation.
#include "ovrane/kit/text/text.h"
#include "ovrane/verify/mini_yaml.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (!ovrane::text::isValidUtf8(bytes)) return 0;
    auto v = ovrane::verify::MiniYAML::load(bytes);
    if (v) {
        (void)v->mentions("a");
        (void)(*v == *v);
        (void)(*v)["a"];
    }
    (void)ovrane::verify::MiniYAML::resolvePlain(bytes);
    return 0;
}
