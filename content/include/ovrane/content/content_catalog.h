// The catalog of downloadable content packs (language models by tier, the
// sentence embedder, the knowledge base): each pack is one flat folder of files
// with their exact sizes and SHA-256 digests. The catalog ships with the
// program as "ContentCatalog.json" and is read once per process.
//
// Threads: a catalog is a plain value; main() reads the file once, on first use
// from any thread, and keeps it for the life of the process (never destroyed).
// parse throws `Invalid`; nothing else throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovrane/kit/text/error.h"

namespace ovrane::content {

struct ContentCatalog {
    struct File {
        std::string name;    // one path component inside the pack folder
        std::int64_t bytes;  // exact size
        std::string sha256;  // hexadecimal, either case
        bool operator==(const File&) const = default;
    };

    struct Pack {
        std::string id;        // with `revision`, names the staging folder
        std::string kind;      // "model", "embedder", "knowledge" (others are carried, never looked up)
        std::string title;     // shown while the pack installs
        std::string folder;    // final folder under "models/"; unused for "knowledge"
        std::string path;      // on the server, between the base and the file name
        std::string revision;
        std::string source;    // shown by the licences window
        std::string license;
        std::optional<std::string> tier;  // model packs: "standard" or "light"
        std::int64_t bytes;    // always the sum of the files' sizes (checked at load)
        std::vector<File> files;
        bool operator==(const Pack&) const = default;
    };

    // The text of a catalog that cannot be used: what is wrong, in English.
    class Invalid : public text::Error {
    public:
        using text::Error::Error;
    };

    std::string version;
    std::string base;  // the download server's address for pack files
    std::vector<Pack> packs;

    bool operator==(const ContentCatalog&) const = default;

    // Every key is required except `tier` (absent or null); extra keys are
    // ignored; sizes are integers in the signed 64-bit range and not negative.
    // Names that become file or folder names (a file's `name`, a pack's `id`,
    // `revision`, and `folder` of every kind but "knowledge") must each be one
    // path component: not empty, not "." or "..", without "/" or NUL. A pack's
    // `bytes` must equal the sum of its files. Anything else throws `Invalid`.
    // Nesting is bounded, so no input can exhaust the stack.
    static ContentCatalog parse(std::string_view json);
    // `parse`, with none for an unusable catalog.
    static std::optional<ContentCatalog> decode(std::string_view json);
    // The same keys, in field order; `tier` left out when absent.
    std::string encode() const;

    // The program's own catalog, read on first use and kept; none when it is
    // missing or unusable. Looked for with `Platform::resourceFile`.
    static const std::optional<ContentCatalog>& main();

    // The first pack of that kind (and tier), compared exactly.
    std::optional<Pack> modelPack(std::string_view tier) const;
    std::optional<Pack> embedderPack() const;
    std::optional<Pack> knowledgePack() const;
};

}  // namespace ovrane::content
