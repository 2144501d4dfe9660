/*
 * Writes in binary mode so the bytes land unchanged, and takes folder errors as a code instead of
 * an exception.
 */
#include "write_file.h"

#include <filesystem>
#include <fstream>

namespace ovrane::checks {

void writeFile(const std::string& path, std::string_view content) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace ovrane::checks
