/*
 * Turns the JSON catalog of installable tools into structs and back. bundled() finds the resource
 * file and hands it to load(), which reads it whole for parse(). Each tool that parse() builds
 * goes through unsafe() before it is kept, so one bad tool fails the whole catalog. Failures
 * travel as Invalid up to bundled(), which turns them into an empty result.
 */
#include "ovrane/checks/tool_catalog.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ovrane/kit/system/platform.h"
#include "ovrane/kit/system/relative_path.h"
#include "ovrane/kit/text/json_fields.h"

namespace ovrane::checks {

namespace {

using nlohmann::json;
using Invalid = ToolCatalog::Invalid;
using Fields = text::JsonFields<Invalid>;

// The catalog is five levels deep; anything far deeper is not a catalog.
constexpr int maxDepth = 16;

// Nested calls build the place that errors name: "catalog.tools[2]" as `where`, with "files" and
// 0, gives "catalog.tools[2].files[0]".
std::string at(const std::string& where, const char* key, std::size_t i) {
    return where + "." + key + "[" + std::to_string(i) + "]";
}

}  // namespace

std::string ToolCatalog::File::name() const {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Returns the first problem in file and step order, or nothing. It needs only the tool's files, so
// ToolInstall::place can run it again on a tool made of a single file.
std::optional<ToolCatalog::Unsafe> ToolCatalog::unsafe(const Tool& tool) {
    using Kind = Unsafe::Kind;
    std::vector<std::string> seen;
    for (const auto& file : tool.files) {
        const std::string name = file.name();
        if (!sys::RelativePath::isName(name)) return Unsafe{Kind::outside, name, file.path};
        // Downloads of one tool share a folder and are stored under this bare name, so "x/a.zip"
        // and "y/a.zip" would replace each other.
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) return Unsafe{Kind::sameName, name, name};
        seen.push_back(name);
        for (const auto& step : file.install) {
            if (!sys::RelativePath::isBeneath(step.to)) return Unsafe{Kind::outside, name, step.to};
            // A step with a link ignores `from`, as ToolInstall::place does. Without a link, a
            // missing `from` or "." means the whole unpacked content, which leaves no path to
            // check.
            if (step.link) {
                // The target is judged from where the link will lie, hence the split of step.to.
                // That split is dereferenced unchecked, so the isBeneath test has to come first.
                if (!sys::RelativePath::linkTarget(*sys::RelativePath::names(step.to), *step.link))
                    return Unsafe{Kind::outside, name, *step.link};
            } else if (step.from && *step.from != "." && !sys::RelativePath::isBeneath(*step.from)) {
                return Unsafe{Kind::outside, name, *step.from};
            }
        }
    }
    return std::nullopt;
}

ToolCatalog ToolCatalog::parse(std::string_view input) {
    const json root = Fields::parse(input, maxDepth);
    Fields::object(root, "catalog");
    ToolCatalog c;
    c.version = Fields::text(root, "version", "catalog");
    c.base = Fields::text(root, "base", "catalog");
    const json& tools = Fields::list(root, "tools", "catalog");
    for (std::size_t i = 0; i < tools.size(); ++i) {
        std::string w = at("catalog", "tools", i);
        const json& t = tools[i];
        Fields::object(t, w);
        Tool tool;
        tool.name = Fields::text(t, "name", w);
        tool.version = Fields::text(t, "version", w);
        // Not compared with the sum of the file sizes. The installer bases its free-space check
        // and progress fractions on this number.
        tool.bytes = Fields::integer(t, "bytes", w);
        const json& files = Fields::list(t, "files", w);
        for (std::size_t k = 0; k < files.size(); ++k) {
            std::string fw = at(w, "files", k);
            const json& f = files[k];
            Fields::object(f, fw);
            File file;
            file.path = Fields::text(f, "path", fw);
            file.bytes = Fields::integer(f, "bytes", fw);
            file.sha256 = Fields::text(f, "sha256", fw);
            // Any text passes here; an unknown format is refused only when ToolInstall::unpack
            // meets it.
            file.unpack = Fields::text(f, "unpack", fw);
            const json& steps = Fields::list(f, "install", fw);
            for (std::size_t s = 0; s < steps.size(); ++s) {
                std::string sw = at(fw, "install", s);
                Fields::object(steps[s], sw);
                file.install.push_back({Fields::optionalText(steps[s], "from", sw),
                                        Fields::optionalText(steps[s], "link", sw), Fields::text(steps[s], "to", sw)});
            }
            tool.files.push_back(std::move(file));
        }
        // A missing or null key leaves the optional empty, while [] gives a present, empty list.
        // encode() keeps that difference.
        if (auto l = t.find("licenses"); l != t.end() && !l->is_null()) {
            if (!l->is_array()) throw Invalid(w + ": \"licenses\" is not a list");
            tool.licenses.emplace();
            for (std::size_t k = 0; k < l->size(); ++k) {
                std::string lw = at(w, "licenses", k);
                const json& e = (*l)[k];
                Fields::object(e, lw);
                tool.licenses->push_back(
                    {Fields::text(e, "name", lw), Fields::text(e, "license", lw), Fields::text(e, "source", lw)});
            }
        }
        // Runs once all files are collected, since equal names show only across the whole list,
        // and before the tool is moved into the catalog.
        if (auto u = unsafe(tool)) {
            if (u->kind == Unsafe::Kind::sameName) throw Invalid(w + ": two files are named \"" + u->text + "\"");
            throw Invalid(w + ": \"" + u->text + "\" leads out of the tools folder");
        }
        c.tools.push_back(std::move(tool));
    }
    return c;
}

ToolCatalog ToolCatalog::load(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Invalid(path.string() + ": cannot be read");
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) throw Invalid(path.string() + ": cannot be read");
    return parse(std::move(out).str());
}

// The ordered JSON type keeps keys in the order they are set here, so equal catalogs give equal
// text. Unset optionals are left out, not written as null. dump() throws on text that is not valid
// UTF-8.
std::string ToolCatalog::encode() const {
    nlohmann::ordered_json out;
    out["version"] = version;
    out["base"] = base;
    out["tools"] = nlohmann::ordered_json::array();
    for (const auto& t : tools) {
        nlohmann::ordered_json j;
        j["name"] = t.name;
        j["version"] = t.version;
        j["bytes"] = t.bytes;
        j["files"] = nlohmann::ordered_json::array();
        for (const auto& f : t.files) {
            nlohmann::ordered_json fj{{"path", f.path}, {"bytes", f.bytes}, {"sha256", f.sha256}, {"unpack", f.unpack}};
            fj["install"] = nlohmann::ordered_json::array();
            for (const auto& s : f.install) {
                nlohmann::ordered_json sj;
                if (s.from) sj["from"] = *s.from;
                if (s.link) sj["link"] = *s.link;
                sj["to"] = s.to;
                fj["install"].push_back(std::move(sj));
            }
            j["files"].push_back(std::move(fj));
        }
        if (t.licenses) {
            j["licenses"] = nlohmann::ordered_json::array();
            for (const auto& l : *t.licenses)
                j["licenses"].push_back({{"name", l.name}, {"license", l.license}, {"source", l.source}});
        }
        out["tools"].push_back(std::move(j));
    }
    return out.dump();
}

// A missing resource and an invalid catalog both give an empty result, so callers can't tell them
// apart; the reason in Invalid is dropped.
std::optional<ToolCatalog> ToolCatalog::bundled() {
    auto file = sys::Platform::resourceFile("ToolCatalog.json");
    if (!file) return std::nullopt;
    try {
        ToolCatalog c = load(*file);
        // Replaces only the download base; tools, sizes and digests still come from the file. An
        // empty variable counts as unset.
        if (auto base = sys::Platform::environment("OVRANE_TOOL_BASE"); base && !base->empty()) c.base = *base;
        return c;
    } catch (const Invalid&) {
        return std::nullopt;
    }
}

// Exact match. parse() accepts repeated tool names, and the first one wins here. The result is a
// copy, independent of the catalog's lifetime.
std::optional<ToolCatalog::Tool> ToolCatalog::tool(std::string_view name) const {
    for (const auto& t : tools)
        if (t.name == name) return t;
    return std::nullopt;
}

}  // namespace ovrane::checks
