// The error of a safetensors weights file that cannot be read or whose header
// or offsets are not sound (the reader itself is the runtime's own): what a
// host tells apart when a model folder fails to load.
#pragma once

#include "ovrane/kit/text/error.h"

namespace ovrane::runtime {

struct SafetensorsFailure : text::Error {
    using text::Error::Error;
};

}  // namespace ovrane::runtime
