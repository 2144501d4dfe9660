/*
 * Turns the JSON text of a content catalog into checked values and back. main loads the bundled
 * resource once and hands it to decode, which calls parse and turns an Invalid into an empty
 * result. parse walks from the root down to packs and files, carrying a text that says where it
 * is, so an error can name a spot such as packs[0].files[2]. Names that later become folders or
 * files on disk are checked here, because the installer joins them to paths without a further
 * look.
 */
#include "ovrane/content/content_catalog.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ovrane/kit/system/platform.h"
#include "ovrane/kit/system/relative_path.h"
#include "ovrane/kit/text/json_fields.h"

namespace ovrane::content {

namespace {

using nlohmann::json;
using Invalid = ContentCatalog::Invalid;
using Fields = text::JsonFields<Invalid>;

// The catalog is three levels deep; anything far deeper is not a catalog.
constexpr int maxDepth = 16;

// Sizes must be zero or more: the overflow test in pack and the installer's byte counts both rely
// on it.
std::int64_t size(const json& object, const char* key, const std::string& where) {
    const std::int64_t n = Fields::integer(object, key, where);
    if (n < 0) throw Invalid(where + ": \"" + key + "\" is negative");
    return n;
}

// One path component, so that joining it to a folder stays in that folder.
void component(const std::string& name, const char* key, const std::string& where) {
    if (!sys::RelativePath::isName(name))
        throw Invalid(where + ": \"" + key + "\" is not a single file name: \"" + name + "\"");
}

ContentCatalog::File file(const json& v, const std::string& where) {
    Fields::object(v, where);
    ContentCatalog::File f{Fields::text(v, "name", where), size(v, "bytes", where), Fields::text(v, "sha256", where)};
    component(f.name, "name", where);
    return f;
}

// The path is not held to a single name, since it only goes into the download address and not into
// a place on disk.
ContentCatalog::Pack pack(const json& v, const std::string& where) {
    Fields::object(v, where);
    ContentCatalog::Pack p;
    p.id = Fields::text(v, "id", where);
    p.kind = Fields::text(v, "kind", where);
    p.title = Fields::text(v, "title", where);
    p.folder = Fields::text(v, "folder", where);
    p.path = Fields::text(v, "path", where);
    p.revision = Fields::text(v, "revision", where);
    p.source = Fields::text(v, "source", where);
    p.license = Fields::text(v, "license", where);
    p.tier = Fields::optionalText(v, "tier", where);
    p.bytes = size(v, "bytes", where);
    const json& files = Fields::list(v, "files", where);
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        p.files.push_back(file(files[i], where + ".files[" + std::to_string(i) + "]"));
        // Tested before the addition, because signed overflow is undefined. With 10 left below the
        // maximum, a file of 11 bytes is rejected and one of 10 still fits.
        if (p.files.back().bytes > std::numeric_limits<std::int64_t>::max() - sum)
            throw Invalid(where + ": the files' sizes overflow");
        sum += p.files.back().bytes;
    }
    component(p.id, "id", where);
    component(p.revision, "revision", where);
    // A knowledge pack goes to the fixed folder "knowledge" and its folder field plays no part in
    // the path, so only the other kinds need a valid one.
    if (p.kind != "knowledge") component(p.folder, "folder", where);
    // The installer subtracts the missing file bytes from the pack's declared bytes to learn what
    // is already there. A pack declaring 100 with files of 60 and 30 would skew that by 10, so it
    // is refused.
    if (sum != p.bytes)
        throw Invalid(where + ": \"bytes\" is " + std::to_string(p.bytes) + " but the files add up to " +
                      std::to_string(sum));
    return p;
}

std::optional<std::string> readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    // An empty file is not a failure: copying nothing marks only the output stream, and the result
    // is an empty string.
    if (in.bad()) return std::nullopt;
    return std::move(out).str();
}

}  // namespace

ContentCatalog ContentCatalog::parse(std::string_view text) {
    const json root = Fields::parse(text, maxDepth);
    Fields::object(root, "catalog");
    ContentCatalog c;
    c.version = Fields::text(root, "version", "catalog");
    c.base = Fields::text(root, "base", "catalog");
    const json& packs = Fields::list(root, "packs", "catalog");
    for (std::size_t i = 0; i < packs.size(); ++i) c.packs.push_back(pack(packs[i], "packs[" + std::to_string(i) + "]"));
    return c;
}

// Only Invalid becomes an empty result; an exception of another type still reaches the caller.
std::optional<ContentCatalog> ContentCatalog::decode(std::string_view text) {
    try {
        return parse(text);
    } catch (const Invalid&) {
        return std::nullopt;
    }
}

// Keys come out in the order they are set here, on one line without indentation. The JSON library
// throws when a text is not valid UTF-8.
std::string ContentCatalog::encode() const {
    nlohmann::ordered_json out;
    out["version"] = version;
    out["base"] = base;
    out["packs"] = nlohmann::ordered_json::array();
    for (const auto& p : packs) {
        nlohmann::ordered_json j;
        j["id"] = p.id;
        j["kind"] = p.kind;
        j["title"] = p.title;
        j["folder"] = p.folder;
        j["path"] = p.path;
        j["revision"] = p.revision;
        j["source"] = p.source;
        j["license"] = p.license;
        // Left out when unset, so that reading the text back gives an unset tier again rather than
        // an empty one.
        if (p.tier) j["tier"] = *p.tier;
        j["bytes"] = p.bytes;
        j["files"] = nlohmann::ordered_json::array();
        // A list made up of pairs that start with a string becomes a JSON object, so each file is
        // written as an object with three keys.
        for (const auto& f : p.files) j["files"].push_back({{"name", f.name}, {"bytes", f.bytes}, {"sha256", f.sha256}});
        out["packs"].push_back(std::move(j));
    }
    return out.dump();
}

// The first call reads the file and later calls return the same value, so a missing or invalid
// catalog stays empty until the process ends. Threads calling at once wait for that first read.
const std::optional<ContentCatalog>& ContentCatalog::main() {
    // Never destroyed: a thread still installing while the process exits keeps it.
    static const auto& catalog = *new std::optional<ContentCatalog>([]() -> std::optional<ContentCatalog> {
        auto file = sys::Platform::resourceFile("ContentCatalog.json");
        if (!file) return std::nullopt;
        auto text = readWhole(*file);
        return text ? decode(*text) : std::nullopt;
    }());
    return catalog;
}

// The first match in catalog order wins. A model pack without a tier is passed over, whatever tier
// is asked for.
std::optional<ContentCatalog::Pack> ContentCatalog::modelPack(std::string_view tier) const {
    for (const auto& p : packs)
        if (p.kind == "model" && p.tier && *p.tier == tier) return p;
    return std::nullopt;
}

std::optional<ContentCatalog::Pack> ContentCatalog::embedderPack() const {
    for (const auto& p : packs)
        if (p.kind == "embedder") return p;
    return std::nullopt;
}

std::optional<ContentCatalog::Pack> ContentCatalog::knowledgePack() const {
    for (const auto& p : packs)
        if (p.kind == "knowledge") return p;
    return std::nullopt;
}

}  // namespace ovrane::content
