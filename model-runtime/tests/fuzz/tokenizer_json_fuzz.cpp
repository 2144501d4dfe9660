// libFuzzer target of tokenizer.json loading: any bytes either load or give a
// Failure; a loaded tokenizer encodes and decodes a fixed text without a crash.
#include "ovrane/runtime/tokenizer.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        auto tokenizer = ovrane::runtime::Tokenizer::fromJSON(text);
        auto ids = tokenizer.encode("서버를 배포 terraform plan  \n😀 <s>x", true);
        (void)tokenizer.decode(ids, false);
        ids.push_back(-1);
        ids.push_back(1 << 30);
        (void)tokenizer.decode(ids, true);
    } catch (const ovrane::runtime::Tokenizer::Failure&) {
    }
    return 0;
}
