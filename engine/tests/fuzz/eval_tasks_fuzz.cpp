// libFuzzer target of the evaluation task-file reader: any bytes either decode
// or fail with DecodeError (never another exception, never a crash), and a
// decoded file encodes back to the same file.
#include "ovrane/engine/pc_eval/pc_eval.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ovrane::engine::PCEval;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const TaskFile file = decodeTasks(text);
        if (decodeTasks(encode(file).dump()) != file) std::abort();
    } catch (const DecodeError&) {
    }
    return 0;
}
