// The catalog of checker tools the program can download and install into its
// tools folder: for each tool its version, total size, the files to fetch with
// their exact sizes and SHA-256 digests, how each file is unpacked and placed,
// and the tool's licences. Shipped as "ToolCatalog.json".
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovrane/kit/text/error.h"

namespace ovrane::checks {

struct ToolCatalog {
    struct Step {
        std::optional<std::string> from;  // inside the unpacked content; absent or "." for all of it
        std::optional<std::string> link;  // when present: a symbolic link at `to` with this destination
        std::string to;                   // relative to the tools folder
        bool operator==(const Step&) const = default;
    };

    struct File {
        std::string path;  // below `base`; its last component is the file's name
        std::int64_t bytes = 0;
        std::string sha256;  // hexadecimal, either case
        std::string unpack;  // "zip", "tar", "pkg" or "none"; others fail only at install
        std::vector<Step> install;
        std::string name() const;  // the last component of `path`
        bool operator==(const File&) const = default;
    };

    struct License {
        std::string name;
        std::string license;
        std::string source;
        bool operator==(const License&) const = default;
    };

    struct Tool {
        std::string name;
        std::string version;
        std::int64_t bytes = 0;
        std::vector<File> files;
        std::optional<std::vector<License>> licenses;
        bool operator==(const Tool&) const = default;
    };

    // A path of a tool that must not be installed: it could lead out of the
    // tools folder (`outside`), or a second file has the name of an earlier one
    // and would be downloaded over it (`sameName`).
    struct Unsafe {
        enum class Kind { outside, sameName };
        Kind kind;
        std::string file;  // the file's name
        std::string text;  // the offending path, name or link destination
    };
    // The first unsafe path of the tool, in catalog order: a file path that does
    // not end in a single name, a name used twice, a step's `to` (or `from`
    // other than ".") that is not a path beneath the folder, or a link that
    // points out of the tools folder from where it is made (RelativePath).
    static std::optional<Unsafe> unsafe(const Tool& tool);

    // A catalog that cannot be used, saying where (English).
    class Invalid : public text::Error {
    public:
        using text::Error::Error;
    };

    std::string version;
    std::string base;
    std::vector<Tool> tools;

    bool operator==(const ToolCatalog&) const = default;

    // Keys as the member names; "licenses", "from" and "link" may be absent or
    // null; other keys are ignored; anything missing or of the wrong type throws
    // `Invalid`, and so does a tool with an `unsafe` path. Nesting is bounded.
    static ToolCatalog parse(std::string_view json);
    // Reads and parses the file; a read failure throws `Invalid` with the system's text.
    static ToolCatalog load(const std::filesystem::path& path);
    // Absent members are left out.
    std::string encode() const;

    // The program's catalog (share/ovrane beside the program, else the source
    // tree's), with `base` replaced by $OVRANE_TOOL_BASE when that is set and
    // not empty; none when missing or unusable.
    static std::optional<ToolCatalog> bundled();

    // The first tool of that exact name.
    std::optional<Tool> tool(std::string_view name) const;
};

}  // namespace ovrane::checks

template <>
struct std::hash<ovrane::checks::ToolCatalog::License> {
    std::size_t operator()(const ovrane::checks::ToolCatalog::License& l) const noexcept {
        std::size_t h = std::hash<std::string>{}(l.name);
        h = h * 1000003u ^ std::hash<std::string>{}(l.license);
        return h * 1000003u ^ std::hash<std::string>{}(l.source);
    }
};
