// Reading a whole file the program must hold in memory (model configurations,
// tokenizers, templates), bounded: the size is checked before reading and the
// read stops once past the limit, so neither a huge file nor one that grows
// meanwhile can fill memory. Links are followed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace ovrane::sys {

struct SmallFile {
    enum class Status {
        ok,
        absent,      // nothing at that path (or its folder cannot be searched)
        notRegular,  // a folder, device, socket, ...
        tooLarge,    // more than the limit's bytes
        unreadable,  // it could not be opened or read
    };

    Status status = Status::ok;
    std::string bytes;  // the whole file when `ok`, else empty

    static SmallFile read(const std::filesystem::path& file, std::uintmax_t limit);
};

}  // namespace ovrane::sys
