// libFuzzer target of the safetensors header reader: any bytes either give a
// file whose every tensor lies inside the buffer, or a Failure; never a crash.
#include "folder/safetensors.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto bytes = std::as_bytes(std::span(data, size));
    try {
        auto file = ovrane::runtime::SafetensorsFile::fromBytes(bytes, "fuzz");
        for (const auto& [name, view] : file.tensors()) {
            if (view.data.data() < bytes.data() || view.data.data() + view.data.size() > bytes.data() + bytes.size())
                std::abort();
            if (view.dtype != ovrane::runtime::DType::u32 && view.elementCount() > 0) (void)view.floatAt(0);
        }
    } catch (const ovrane::runtime::SafetensorsFile::Failure&) {
    }
    return 0;
}
