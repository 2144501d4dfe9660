// Readable failure messages for the checks' value types.
#pragma once

#include "ovrane/checks/tool_outcome.h"
#include "ovrane/checks/tool_runner.h"

#include <ostream>

namespace ovrane::checks {

// GoogleTest finds this through the argument's namespace, so it must stay in the namespace of the
// type it prints.
inline void PrintTo(const ToolOutcome& o, std::ostream* os) {
    *os << "{ok=" << o.ok << ", message=\"" << o.message << "\", unavailable="
        << (o.unavailable ? "\"" + *o.unavailable + "\"" : std::string("none")) << "}";
}

// The ending appears as its number, since a scoped enum has no stream output.
inline void PrintTo(const ToolRunner::Result& r, std::ostream* os) {
    *os << "{status=" << r.status << ", output=\"" << r.output << "\", ending=" << static_cast<int>(r.ending) << "}";
}

}  // namespace ovrane::checks
