/*
 * Makes scratch folders that only the current user can enter, below the system's temporary folder,
 * and writes whole files, making their parent folders first.
 */
#include "private_folder.h"

#include "ovrane/kit/platform.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace ovrane::checks {

std::string temporaryFolder() {
    // "/var/tmp//" becomes "/var/tmp", a lone "/" stays, and an unset or empty TMPDIR gives
    // "/tmp".
    std::string dir = Platform::environment("TMPDIR").value_or("");
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir.empty() ? "/tmp" : dir;
}

std::optional<std::string> makePrivateFolder(std::string_view prefix) {
    std::string templ = temporaryFolder() + "/" + std::string(prefix) + "XXXXXX";
    // Replaces the X's in place, so templ then holds the real path.
    if (!mkdtemp(templ.data())) return std::nullopt;  // mkdtemp makes it 0700
    return templ;
}

void writeFile(const std::string& path, std::string_view content) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace ovrane::checks
