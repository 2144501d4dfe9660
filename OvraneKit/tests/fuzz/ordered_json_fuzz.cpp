// libFuzzer target of the order-keeping JSON parser: any bytes must parse or
// give no value without a crash, and a parsed value must render and compare.
#include "ovrane/kit/text/ordered_json.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = ovrane::text::OrderedJSON::parse(text);
    if (!value) return 0;
    auto rendered = value->pythonString();
    if (!(*value == *value)) std::abort();
    // The parser is a pure function of the text.
    auto again = ovrane::text::OrderedJSON::parse(text);
    if (!again || !(*again == *value) || again->pythonString() != rendered) std::abort();
    return 0;
}
