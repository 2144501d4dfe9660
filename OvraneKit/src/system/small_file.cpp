/*
 * Reads a regular file whole, up to a size limit, and reports failures as a status instead of
 * throwing.
 */
#include "ovrane/kit/system/small_file.h"

#include <fstream>

namespace ovrane::sys {

SmallFile SmallFile::read(const std::filesystem::path& file, std::uintmax_t limit) {
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    // Any error from status also counts as absent.
    if (ec || !std::filesystem::exists(status)) return {Status::absent, {}};
    if (!std::filesystem::is_regular_file(status)) return {Status::notRegular, {}};
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return {Status::unreadable, {}};
    if (size > limit) return {Status::tooLarge, {}};
    std::ifstream in(file, std::ios::binary);
    if (!in) return {Status::unreadable, {}};
    SmallFile out;
    out.bytes.reserve(size_t(size));
    char chunk[1 << 16];
    // The last, short read fails yet delivers bytes, hence the gcount test.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        // The file may have grown since its size was taken.
        if (out.bytes.size() + size_t(in.gcount()) > limit) return {Status::tooLarge, {}};
        out.bytes.append(chunk, size_t(in.gcount()));
    }
    if (in.bad()) return {Status::unreadable, {}};
    return out;
}

}  // namespace ovrane::sys
