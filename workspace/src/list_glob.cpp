#include "outcomes.h"
#include "name_filter.h"
#include "ovrane/workspace/workspace_tools.h"
#include "tree_walk.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <unicode/coll.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace ovrane::workspace {

namespace {

// The order a file browser shows, with an explicit Korean collation rather than
// the process locale: case- and width-insensitive, digit runs by numeric value.
// The prototype is never destroyed: another thread may still clone it at exit.
std::unique_ptr<icu::Collator> nameCollator() {
    static const icu::Collator* const prototype = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale("ko"), status));
        if (U_FAILURE(status) || !c) {
            status = U_ZERO_ERROR;
            c.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        }
        if (c) {
            c->setStrength(icu::Collator::SECONDARY);
            status = U_ZERO_ERROR;
            c->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        }
        return static_cast<const icu::Collator*>(c.release());
    }();
    return std::unique_ptr<icu::Collator>(prototype ? prototype->clone() : nullptr);
}

std::string sortKey(icu::Collator* collator, const std::string& name) {
    if (!collator) return {};
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(name);
    std::string key(64, '\0');
    int32_t n = collator->getSortKey(u, reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
    if (n > static_cast<int32_t>(key.size())) {
        key.resize(static_cast<size_t>(n));
        n = collator->getSortKey(u, reinterpret_cast<uint8_t*>(key.data()), n);
    }
    key.resize(static_cast<size_t>(std::max(n, 0)));
    return key;
}

}  // namespace

namespace {

// The entries in the order a file browser shows them; names equal under the
// collation are ordered by their bytes, so different names never tie.
std::vector<detail::Entry> listingOrder(std::vector<detail::Entry> entries) {
    struct Keyed {
        detail::Entry entry;
        std::string key;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(entries.size());
    auto collator = nameCollator();
    for (auto& e : entries) {
        std::string key = sortKey(collator.get(), e.name);
        keyed.push_back({std::move(e), std::move(key)});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.key != b.key) return a.key < b.key;
        return a.entry.name < b.entry.name;
    });
    std::vector<detail::Entry> out;
    out.reserve(keyed.size());
    for (auto& k : keyed) out.push_back(std::move(k.entry));
    return out;
}

}  // namespace

ToolOutcome WorkspaceTools::listDir(std::string_view path) const {
    Workspace::Location location;
    try {
        location = workspace_.resolve(path);
    } catch (const Workspace::Failure& f) {
        return detail::refused("목록", path, f);
    }
    std::string display = workspace_.display(location);
    if (!location.isDirectory)
        return {display + " is a file, not a folder. Use read_file.", "목록 " + display + " — 파일", true};

    const IgnoreStack stack = detail::ignoreStack(location.root, location.relative, workspace_.deny());
    const std::vector<detail::Entry> listed = listingOrder(detail::entries(location.path));
    const size_t total = listed.size();
    const size_t kept = std::min<size_t>(total, static_cast<size_t>(std::max<int64_t>(limits_.listEntries, 0)));
    // Nothing is left out: denied, ignored and linked names are only marked.
    std::string lines;
    for (size_t i = 0; i < kept; ++i) {
        const auto& e = listed[i];
        std::string rel = location.relative.empty() ? e.name : location.relative + "/" + e.name;
        if (!lines.empty()) lines += '\n';
        lines += e.name;
        if (e.isDirectory) lines += '/';
        if (workspace_.denies(location.root, rel)) lines += "  (locked)";
        else if (rel == ".git" || rel.ends_with("/.git") || stack.ignores(rel, e.isDirectory)) lines += "  (gitignored)";
        else if (e.isSymlink) lines += "  (link)";
    }
    if (total > kept) lines += "\n… " + std::to_string(total - kept) + " more not shown";
    return {display + "/\n" + (lines.empty() ? "(empty folder)" : lines),
            "목록 " + display + " (" + std::to_string(total) + "개)", false};
}

namespace {

// A file may carry any time; one beyond what Time holds (some 292 years from
// 1970) saturates rather than overflow.
WorkspaceTools::Time timeOf(const struct stat& st) {
    using Time = WorkspaceTools::Time;
    using Seconds = std::chrono::duration<int64_t>;
    constexpr int64_t latest = std::chrono::duration_cast<Seconds>(Time::duration::max()).count() - 1;
    constexpr int64_t earliest = std::chrono::duration_cast<Seconds>(Time::duration::min()).count() + 1;
    const int64_t seconds = st.st_mtim.tv_sec;
    if (seconds > latest) return Time::max();
    if (seconds < earliest) return Time::min();
    return Time(std::chrono::duration_cast<Time::duration>(Seconds(seconds)) +
                std::chrono::duration_cast<Time::duration>(std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// The modification time of a file the walk reached, read beside it in its
// open folder.
WorkspaceTools::Time modificationDateOf(const detail::WalkedFile& file) {
    if (file.folder < 0) return WorkspaceTools::modificationDate(file.location.path);
    struct stat st {};
    if (fstatat(file.folder, file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return WorkspaceTools::Time::min();
    return timeOf(st);
}

}  // namespace

WorkspaceTools::Time WorkspaceTools::modificationDate(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return Time::min();
    return timeOf(st);
}

namespace {

struct GlobHit {
    std::string display;
    WorkspaceTools::Time time;
};

// The files of the bases whose path the pattern matches, in walk order, and
// how many files were visited.
std::vector<GlobHit> collectGlobHits(const Workspace& workspace, const WorkspaceLimits& limits,
                                     const std::vector<Workspace::Location>& bases, std::string_view pattern,
                                     int64_t& visited) {
    const detail::NameFilter filter(pattern, true);
    // With one folder root the display path of a file is its relative path.
    const bool displayIsRelative = workspace.roots().size() == 1 && workspace.roots().front().isDirectory;
    std::vector<GlobHit> hits;
    visited = 0;
    detail::visitFiles(bases, workspace.deny(), [&](const detail::WalkedFile& walked) {
        const Workspace::Location& file = walked.location;
        ++visited;
        // The relative path, then the display path (a file root, a label in
        // front), then the every-depth form on the relative path.
        std::string display;
        bool hit = filter.matches(file.relative);
        if (!hit && !(displayIsRelative && !file.relative.empty())) {
            display = workspace.display(file);
            hit = filter.matches(display);
        }
        if (!hit) hit = filter.matchesAtAnyDepthOnly(file.relative);
        if (hit) {
            if (display.empty()) display = workspace.display(file);
            hits.push_back({std::move(display), modificationDateOf(walked)});
        }
        return visited < limits.walkFiles;
    });
    return hits;
}

// The outcome of a walk that found `hits` (sorted newest first) after visiting
// `visited` files.
ToolOutcome renderGlob(const std::vector<GlobHit>& hits, int64_t visited, std::string_view pattern,
                       const WorkspaceLimits& limits) {
    const size_t shown = std::min<size_t>(hits.size(), static_cast<size_t>(std::max<int64_t>(limits.globResults, 0)));
    std::string text;
    for (size_t i = 0; i < shown; ++i) {
        if (!text.empty()) text += '\n';
        text += hits[i].display;
    }
    if (hits.size() > shown) {
        if (!text.empty()) text += '\n';
        text += "… " + std::to_string(hits.size() - shown) + " more; narrow the pattern";
    }
    if (visited < limits.walkFiles) {
        if (text.empty()) text = "No files match " + std::string(pattern) + ".";
    } else {
        if (!text.empty()) text += '\n';
        text += "(stopped after " + std::to_string(limits.walkFiles) + " files)";
    }
    return {std::move(text), "찾기 " + std::string(pattern) + " (" + std::to_string(hits.size()) + "개)", false};
}

}  // namespace

ToolOutcome WorkspaceTools::glob(std::string_view pattern, const std::optional<std::string>& path) const {
    std::vector<Workspace::Location> bases;
    try {
        bases = detail::searchBases(workspace_, path);
    } catch (const Workspace::Failure& f) {
        return detail::refused("찾기", pattern, f);
    }
    int64_t visited = 0;
    std::vector<GlobHit> hits = collectGlobHits(workspace_, limits_, bases, pattern, visited);
    // Newest first; equal times keep the walk order.
    std::stable_sort(hits.begin(), hits.end(), [](const GlobHit& a, const GlobHit& b) { return a.time > b.time; });
    return renderGlob(hits, visited, pattern, limits_);
}

}  // namespace ovrane::workspace
