// Installs one checker tool of the tool catalog into the tools folder: checks
// the volume's free space, downloads every file (https only, never more bytes
// than the catalog names), checks each file's size and SHA-256 digest, unpacks
// each (only files, folders and links that stay inside; never more bytes than
// the catalog's sizes allow), and then builds the new tools folder in a private
// install folder beside the old one: a copy of it, the files placed by their
// install steps and the version recorded in "installed.json". The new folder
// takes the old one's place in one step, and the tool versions cached by
// ToolVersions are cleared. A failure at any point leaves the tools folder as it
// was. Every path from the catalog or an archive is checked (RelativePath), and
// files are placed through folder descriptors that never follow a link, so
// nothing is written outside the install's own folders. The install folder is
// removed on every way out (a crashed run's, by the next install).
//
// Threads: `install` blocks the calling thread; `progress` is called on it.
// Installs of different tools may run at once: they take turns to put their
// tools in place, each on top of the other's.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "ovrane/checks/tool_catalog.h"
#include "ovrane/kit/system/child_process.h"
#include "ovrane/kit/system/http_transfer.h"
#include "ovrane/kit/text/error.h"

namespace ovrane::checks {

// Why an install stopped, in Korean for the user.
class ToolInstallError : public text::Error {
public:
    enum class Kind { notEnoughSpace, download, size, checksum, unpack, system };

    static ToolInstallError notEnoughSpace(std::int64_t needMB, std::int64_t freeMB);
    static ToolInstallError download(std::string reason);
    static ToolInstallError size(std::string file);
    static ToolInstallError checksum(std::string file);
    static ToolInstallError unpack(std::string file, std::string detail);
    // A transfer that broke: a Korean sentence by the way it broke; the
    // transport's own words stay in `text` (and the log).
    static ToolInstallError transfer(sys::http::Breakage breakage, std::string detail);
    // A file the install writes or moves failed (errno): a full disk reads as
    // one; the system's own words stay in `text` (and the log).
    static ToolInstallError system(int errnum, std::string detail);

    Kind kind() const { return kind_; }
    std::int64_t needMB() const { return needMB_; }
    std::int64_t freeMB() const { return freeMB_; }
    const std::string& text() const { return text_; }      // reason, file name or the logged detail
    const std::string& detail() const { return detail_; }  // of `unpack`
    bool operator==(const ToolInstallError& o) const {
        return kind_ == o.kind_ && needMB_ == o.needMB_ && freeMB_ == o.freeMB_ && text_ == o.text_ &&
               detail_ == o.detail_;
    }

private:
    ToolInstallError(Kind kind, std::string description) : text::Error(std::move(description)), kind_(kind) {}
    Kind kind_;
    std::int64_t needMB_ = 0, freeMB_ = 0;
    std::string text_, detail_;
};

struct ToolInstallOptions {
    // Plain http to the loopback address: tests only.
    bool allowLoopbackHttp = false;
    std::chrono::milliseconds stallTimeout{60'000};
    // Bytes available on the volume of that folder, none when unknown; when
    // empty, `Platform::availableBytes`.
    std::function<std::optional<std::int64_t>(const std::filesystem::path&)> freeSpace;
    // Runs unzip and tar; an archive that takes longer than `unpackTimeout`
    // seconds to unpack fails.
    const sys::CommandRunner* runner = &sys::CommandRunner::system();
    double unpackTimeout = 600;
};

struct ToolInstall {
    using Options = ToolInstallOptions;

    // Throws `ToolInstallError`, or `ovrane::text::Error` / `std::filesystem::filesystem_error`
    // for file-system failures. `progress` receives fractions from 0 to 1.
    static void install(const ToolCatalog::Tool& tool, const std::string& base, const std::filesystem::path& root,
                        const std::function<void(double)>& progress, const Options& options = {});

    // Tool name to installed version; empty when "installed.json" is missing or unreadable.
    static std::map<std::string, std::string> installedVersions(const std::filesystem::path& root);

    // Size first, then digest.
    static void check(const ToolCatalog::File& file, const std::filesystem::path& local);
    static std::string sha256(const std::filesystem::path& path);

    // One file into `into` under its name; `progress` receives the bytes written.
    static std::filesystem::path download(const ToolCatalog::File& file, const std::string& base,
                                          const std::filesystem::path& into,
                                          const std::function<void(std::int64_t)>& progress, const Options& options);
    // The most bytes the unpacking of a tool's files may write: ten times their
    // sizes and 64 MiB more, never more than 4 GiB.
    static std::int64_t unpackLimit(const ToolCatalog::Tool& tool);
    // Unpacks one checked file into the new folder `into`, taking what it wrote
    // off `budget`; an unpacker that writes past the budget is stopped. Only
    // regular files, folders and links that point inside are accepted. A file
    // that is not unpacked ("none") is moved from `downloaded` where it can be.
    static void unpack(const ToolCatalog::File& file, const std::filesystem::path& downloaded,
                       const std::filesystem::path& into, std::int64_t& budget, const Options& options);
    // Carries out one file's install steps in `tree` (the new tools folder
    // being built), taking from its unpacked content `unpacked`: moves and links,
    // never through a link, and no link that points out of `tree`.
    static void place(const ToolCatalog::File& file, const std::filesystem::path& unpacked,
                      const std::filesystem::path& tree);
};

}  // namespace ovrane::checks
