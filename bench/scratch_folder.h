// What the benchmarks that generate their inputs share: a private temporary
// folder (mkdtemp makes it mode 0700, under $TMPDIR) removed with the object,
// and a size setting read from the environment.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace ovrane::bench {

class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ovrane-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // Writes a file in the folder and returns its path.
    std::filesystem::path write(const std::string& name, const std::string& content) const {
        const std::filesystem::path p = path_ / name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

private:
    std::filesystem::path path_;
};

// The environment variable `name` as a count in [1, max], else `fallback`.
inline int64_t countSetting(const char* name, int64_t fallback, int64_t max) {
    const char* v = std::getenv(name);
    int64_t n = v ? std::atoll(v) : 0;
    return n > 0 && n <= max ? n : fallback;
}

}  // namespace ovrane::bench
