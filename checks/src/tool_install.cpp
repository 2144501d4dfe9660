#include "ovrane/checks/tool_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stop_token>
#include <thread>

#include "tool_install_area.h"
#include "tool_install_tree.h"

#include "ovrane/checks/tool_runner.h"
#include "ovrane/checks/tool_versions.h"
#include "ovrane/kit/system/failure_text.h"
#include "ovrane/kit/system/file_download.h"
#include "ovrane/kit/system/http_transfer.h"
#include "ovrane/kit/system/platform.h"
#include "ovrane/kit/system/relative_path.h"
#include "ovrane/kit/system/sha256.h"
#include "ovrane/kit/system/small_file.h"
#include "ovrane/kit/system/uuid.h"
#include "ovrane/kit/text/text.h"

namespace ovrane::checks {

namespace fs = std::filesystem;
using File = ToolCatalog::File;

namespace {

using tree::Fd;
using tree::joined;

// Archive members deeper than this are refused, which keeps every walk of an
// unpacked tree complete.
constexpr std::size_t maxMemberDepth = 64;
// Counted for every unpacked entry besides its bytes, so that a flood of empty
// files passes the budget too.
constexpr std::int64_t entryCost = 512;

// Top entries of the tools folder that a step may fill but never replace, and
// the installer's own folders in it.
bool reserved(const std::string& to) {
    for (const char* top : {"bin", "terraform-plugins", "docker-cli-plugins", "installed.json"})
        if (to == top) return true;
    return to.starts_with(".install-");  // the top entry of any path
}

std::string refused(const std::string& path) { return "허용되지 않는 경로예요: " + path; }

// The last 300 characters of the trimmed output.
std::string outputTail(const std::string& output) {
    std::string_view t = text::trimWhiteSpaceAndLineEnds(output);
    auto bounds = text::graphemeBoundaries(t);
    if (bounds.size() <= 301) return std::string(t);
    return std::string(t.substr(bounds[bounds.size() - 301]));
}

std::map<std::string, std::string> unpackEnvironment() {
    auto env = sys::Platform::baseEnvironment();
    env["PATH"] = "/usr/bin:/bin";
    env["LC_ALL"] = "C.UTF-8";
    return env;
}

std::string program(const char* name) {
    return sys::Platform::find(name, std::string("/usr/bin:/bin")).value_or(std::string("/usr/bin/") + name);
}

// An unpacker that failed: its own words, which name private paths, go to the
// log; the user reads what can help. The file passed its digest, so fetching
// it again would change nothing.
ToolInstallError unpackFailed(const std::string& name, const std::string& unpacker, sys::ChildProcess::Ending ending,
                              const std::string& output) {
    sys::FailureText::logDetail("tool unpack " + name, output);
    switch (ending) {
    case sys::ChildProcess::Ending::notStarted:
        return ToolInstallError::unpack(name, unpacker + " 프로그램을 실행하지 못했어요. 설치되어 있는지 확인해 주세요.");
    case sys::ChildProcess::Ending::timedOut:
        return ToolInstallError::unpack(name, "푸는 데 너무 오래 걸려서 멈췄어요.");
    default:
        return ToolInstallError::unpack(name, "압축 파일이 망가졌거나 풀 수 없는 형식이에요.");
    }
}

ToolInstallError tooLarge(const std::string& name) {
    return ToolInstallError::unpack(name, "풀어 보니 내려받은 크기에 비해 너무 커요.");
}

// The archive's member names (the lister's standard output, one a line), each
// checked before anything is extracted. A listing cut short by the output cap
// could hide members, so it is refused.
void checkMembers(const std::vector<std::string>& argv, const std::string& name, const ToolInstall::Options& options) {
    sys::ChildProcess::Request request;
    request.argv = argv;
    request.env = unpackEnvironment();
    request.timeout = sys::ChildProcess::Seconds(options.unpackTimeout);
    request.reapOrphans = true;
    auto r = options.runner->run(request);
    if (r.ending != sys::ChildProcess::Ending::exited || r.status != 0)
        throw unpackFailed(name, fs::path(argv[0]).filename().string(), r.ending,
                           outputTail(text::toValidUtf8(r.out + r.err)));
    if (r.outCut) throw tooLarge(name);
    std::istringstream lines(r.out);
    std::string member;
    while (std::getline(lines, member)) {
        if (member.empty()) continue;
        auto names = sys::RelativePath::names(member);
        if (!names || names->size() > maxMemberDepth) throw ToolInstallError::unpack(name, refused(member));
    }
}

// What an unpacked entry counts against the budget: its blocks or its size,
// whichever is more (a sparse file counts whole), and `entryCost`.
std::int64_t cost(const struct stat& st) {
    return std::max<std::int64_t>(static_cast<std::int64_t>(st.st_blocks) * 512, st.st_size) + entryCost;
}

// Adds without passing the 64-bit range.
std::int64_t plus(std::int64_t a, std::int64_t b) {
    return a > std::numeric_limits<std::int64_t>::max() - b ? std::numeric_limits<std::int64_t>::max() : a + b;
}

std::int64_t usage(int dir, bool tolerant) {
    std::int64_t total = 0;
    tree::walk(dir, [&](const std::vector<std::string>&, const struct stat& st, int) { total = plus(total, cost(st)); },
               tolerant);
    return total;
}

// Whether the link at `path` (below the tools folder or the unpacked content)
// in `folder` points inside.
bool pointsInside(int folder, const std::vector<std::string>& path) {
    auto target = tree::linkAt(folder, path.back());
    return target && sys::RelativePath::linkTarget(path, *target);
}

// Runs the unpacker while a watcher measures what it has written; past the
// budget the watcher stops it.
void extract(const std::vector<std::string>& argv, const std::string& name, int into, std::int64_t budget,
             const ToolInstall::Options& options) {
    std::stop_source stop;
    std::atomic<bool> over = false;
    std::jthread watcher([&](std::stop_token done) {
        std::mutex m;
        std::condition_variable_any wake;
        while (!done.stop_requested()) {
            const auto started = std::chrono::steady_clock::now();
            if (usage(into, true) > budget) {
                over = true;
                stop.request_stop();
                return;
            }
            // Measuring a large tree takes time: at most a third of the watch.
            const auto pause = std::max<std::chrono::steady_clock::duration>(
                std::chrono::milliseconds(20), 2 * (std::chrono::steady_clock::now() - started));
            std::unique_lock lock(m);
            wake.wait_for(lock, done, pause, [] { return false; });
        }
    });
    sys::StoppingRunner runner(*options.runner, stop.get_token());
    auto r = ToolRunner::run(argv, "", unpackEnvironment(), options.unpackTimeout, runner);
    watcher.request_stop();
    watcher.join();
    if (over) throw tooLarge(name);
    if (r.status != 0) throw unpackFailed(name, fs::path(argv[0]).filename().string(), r.ending, outputTail(r.output));
}

// The mode an installed file or folder gets whatever its archive said (an
// archive unpacked as root keeps its setuid bits and open folders): the user's
// ordinary one, readable and writable by the user alone, executable bits kept.
mode_t ordinaryMode(const struct stat& st) { return (st.st_mode & 0755) | (S_ISDIR(st.st_mode) ? 0700 : 0600); }

// After unpacking: only regular files, folders and links that point inside
// the unpacked tree, no file that also has a name outside it, and no more
// bytes than the budget; files and folders get ordinary modes (before a folder
// is entered, so one its archive closed is read all the same).
std::int64_t checkUnpacked(int dir, const std::string& name, std::int64_t budget) {
    // Files with several names: the names found here, and how many there are.
    std::map<std::pair<dev_t, ino_t>, std::pair<nlink_t, nlink_t>> linked;
    std::int64_t used = 0;
    tree::walk(dir, [&](const std::vector<std::string>& path, const struct stat& st, int folder) {
        used = plus(used, cost(st));
        if (S_ISLNK(st.st_mode) ? !pointsInside(folder, path) : !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            throw ToolInstallError::unpack(name, refused(joined(path)));
        if (!S_ISLNK(st.st_mode) && (st.st_mode & 07777) != ordinaryMode(st) &&
            ::fchmodat(folder, path.back().c_str(), ordinaryMode(st), 0) != 0)
            throw ToolInstallError::system(errno, "chmod " + joined(path));
        if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
            auto& [found, all] = linked[{st.st_dev, st.st_ino}];
            ++found;
            all = st.st_nlink;
        }
    });
    for (const auto& [file, names] : linked)
        if (names.first != names.second) throw ToolInstallError::unpack(name, "허용되지 않는 파일이 있어요.");
    if (used > budget) throw tooLarge(name);
    return used;
}

// Gives placed programs the permissions to run.
void makeExecutable(int folder, const std::string& entry, bool executable) {
    struct stat st {};
    if (!tree::entryAt(folder, entry, st)) return;
    auto runnable = [](int dir, const std::string& name) {
        if (::fchmodat(dir, name.c_str(), 0755, 0) != 0)
            throw ToolInstallError::system(errno, "chmod " + name);
    };
    if (S_ISDIR(st.st_mode)) {
        // Provider plugins are made runnable wherever they lie in the folder.
        Fd sub = tree::folderAt(folder, entry);
        if (!sub.open()) throw ToolInstallError::system(errno, "open " + entry);
        tree::walk(sub.get(), [&](const std::vector<std::string>& path, const struct stat& s, int dir) {
            if (S_ISREG(s.st_mode) && path.back().starts_with("terraform-provider-")) runnable(dir, path.back());
        });
        return;
    }
    if (executable && S_ISREG(st.st_mode)) runnable(folder, entry);
}

// Every link at or below `entry` in `folder` (which is `at` below the tools
// folder, the entry's own name last) must point inside the tools folder from
// where it now lies.
void checkPlacedLinks(int folder, const std::vector<std::string>& at, const std::string& fileName) {
    struct stat st {};
    if (!tree::entryAt(folder, at.back(), st)) return;
    if (S_ISLNK(st.st_mode) && !pointsInside(folder, at)) throw ToolInstallError::unpack(fileName, refused(joined(at)));
    if (!S_ISDIR(st.st_mode)) return;
    Fd sub = tree::folderAt(folder, at.back());
    if (!sub.open()) throw ToolInstallError::system(errno, "open " + joined(at));
    tree::walk(sub.get(), [&](const std::vector<std::string>& path, const struct stat& s, int dir) {
        if (!S_ISLNK(s.st_mode)) return;
        std::vector<std::string> full = at;
        full.insert(full.end(), path.begin(), path.end());
        if (!pointsInside(dir, full)) throw ToolInstallError::unpack(fileName, refused(joined(full)));
    });
}

std::map<std::string, std::string> versionsFrom(const sys::SmallFile& file) {
    std::map<std::string, std::string> out;
    if (file.status != sys::SmallFile::Status::ok) return out;
    auto j = nlohmann::json::parse(file.bytes, nullptr, false);
    if (!j.is_object()) return out;
    for (const auto& [k, v] : j.items()) {
        if (!v.is_string()) return {};
        out[k] = v.get<std::string>();
    }
    return out;
}

constexpr std::uintmax_t maxInstalledJson = 1 << 20;

// Records the version in the new tools folder's "installed.json", replaced
// whole.
void record(const fs::path& newRoot, int newFd, const ToolCatalog::Tool& tool) {
    auto versions = versionsFrom(sys::SmallFile::read(newRoot / "installed.json", maxInstalledJson));
    versions[tool.name] = tool.version;
    const std::string body = nlohmann::json(versions).dump(2) + "\n";
    const char* temp = ".installed.json.new";
    auto failed = [&](int error) {
        ::unlinkat(newFd, temp, 0);
        sys::FailureText::logDetail("tool install", "installed.json could not be written");
        throw ToolInstallError::system(error, "installed.json could not be written");
    };
    Fd out(::openat(newFd, temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out.open()) failed(errno);
    for (std::size_t done = 0; done < body.size();) {
        ssize_t n = ::write(out.get(), body.data() + done, body.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) failed(n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    if (::close(out.release()) != 0) failed(errno);
    if (::renameat(newFd, temp, newFd, "installed.json") != 0) failed(errno);
}

}  // namespace

ToolInstallError ToolInstallError::notEnoughSpace(std::int64_t needMB, std::int64_t freeMB) {
    ToolInstallError e(Kind::notEnoughSpace, "여유 공간이 부족해요. " + std::to_string(needMB) + " MB가 필요한데 " +
                                                 std::to_string(freeMB) + " MB 남았어요.");
    e.needMB_ = needMB;
    e.freeMB_ = freeMB;
    return e;
}

ToolInstallError ToolInstallError::download(std::string reason) {
    ToolInstallError e(Kind::download, "내려받지 못했어요. 인터넷 연결을 확인하고 다시 시도해 주세요. (" + reason + ")");
    e.text_ = std::move(reason);
    return e;
}

ToolInstallError ToolInstallError::size(std::string file) {
    ToolInstallError e(Kind::size, "받은 파일이 원본과 달라서 설치하지 않았어요(" + file + "). 다시 시도해 주세요.");
    e.text_ = std::move(file);
    return e;
}

ToolInstallError ToolInstallError::checksum(std::string file) {
    ToolInstallError e(Kind::checksum, "받은 파일이 원본과 달라서 설치하지 않았어요(" + file + "). 다시 시도해 주세요.");
    e.text_ = std::move(file);
    return e;
}

ToolInstallError ToolInstallError::unpack(std::string file, std::string detail) {
    ToolInstallError e(Kind::unpack, "파일을 풀지 못했어요(" + file + "). " + detail);
    e.text_ = std::move(file);
    e.detail_ = std::move(detail);
    return e;
}

ToolInstallError ToolInstallError::transfer(sys::http::Breakage breakage, std::string detail) {
    ToolInstallError e(Kind::download, sys::FailureText::transfer(breakage));
    e.text_ = std::move(detail);
    return e;
}

ToolInstallError ToolInstallError::system(int errnum, std::string detail) {
    ToolInstallError e(Kind::system, sys::FailureText::system(errnum));
    e.text_ = std::move(detail);
    return e;
}

std::string ToolInstall::sha256(const fs::path& path) { return *sys::Sha256::hashFile(path); }

void ToolInstall::check(const File& file, const fs::path& local) {
    struct stat st {};
    std::int64_t actual = ::stat(local.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
    if (actual != file.bytes) throw ToolInstallError::size(file.name());
    if (sha256(local) != text::lower(file.sha256)) throw ToolInstallError::checksum(file.name());
}

fs::path ToolInstall::download(const File& file, const std::string& base, const fs::path& into,
                               const std::function<void(std::int64_t)>& progress, const Options& options) {
    std::string name = file.name();
    if (name.empty() || name == "." || name == "..") throw ToolInstallError::download("잘못된 주소");
    sys::http::FileDownload d;
    d.request.url = sys::http::joinUrl(base, file.path);
    d.request.headers = {{"User-Agent", "OVRANE"}};
    d.request.allowLoopbackHttp = options.allowLoopbackHttp;
    d.request.connectTimeout = std::chrono::seconds(60);
    d.request.stallTimeout = options.stallTimeout;
    fs::path target = into / name;
    // Written under another name and renamed when complete, so a partly written
    // target never exists.
    d.path = into / (name + ".part");
    d.expected = file.bytes;
    d.resume = false;
    sys::http::DownloadResult r = sys::http::downloadFile(d, progress);
    std::error_code ec;
    if (r.end != sys::http::DownloadEnd::complete || r.status != 200) fs::remove(d.path, ec);
    if (!r.detail.empty()) sys::FailureText::logDetail("tool download " + d.request.url, r.detail);
    switch (r.end) {
    case sys::http::DownloadEnd::complete:
        if (r.status != 200) throw ToolInstallError::download("HTTP " + std::to_string(r.status));
        break;
    case sys::http::DownloadEnd::status:
        throw ToolInstallError::download("HTTP " + std::to_string(r.status));
    case sys::http::DownloadEnd::refused:
        throw ToolInstallError::download("잘못된 주소");
    case sys::http::DownloadEnd::tooLarge:
        throw ToolInstallError::size(name);
    case sys::http::DownloadEnd::badRange:
        throw ToolInstallError::download("HTTP " + std::to_string(r.status));
    case sys::http::DownloadEnd::writeFailed:
    case sys::http::DownloadEnd::cannotOpen:
        throw ToolInstallError::system(r.systemError, r.detail);
    default:
        throw ToolInstallError::transfer(r.breakage, r.detail);
    }
    fs::remove(target, ec);
    fs::rename(d.path, target, ec);
    if (ec) {
        sys::FailureText::logDetail("tool download " + target.string(), ec.message());
        throw ToolInstallError::system(ec.value(), ec.message());
    }
    return target;
}

std::int64_t ToolInstall::unpackLimit(const ToolCatalog::Tool& tool) {
    constexpr std::int64_t ceiling = std::int64_t{4} << 30;
    std::int64_t sum = 0;
    for (const auto& f : tool.files) sum = std::min(ceiling, sum + std::clamp<std::int64_t>(f.bytes, 0, ceiling));
    return std::min(ceiling, sum * 10 + (std::int64_t{64} << 20));
}

void ToolInstall::unpack(const File& file, const fs::path& downloaded, const fs::path& into, std::int64_t& budget,
                         const Options& options) {
    const std::string name = file.name();
    if (file.unpack != "zip" && file.unpack != "tar" && file.unpack != "none")
        // Installer packages ("pkg") exist only on macOS.
        throw ToolInstallError::unpack(name, "모르는 형식이에요: " + file.unpack);
    fs::create_directory(into);
    Fd folder = tree::openFolder(into);
    if (file.unpack == "zip") {
        checkMembers({program("unzip"), "-Z1", downloaded.string()}, name, options);
        extract({program("unzip"), "-q", "-o", downloaded.string(), "-d", into.string()}, name, folder.get(), budget,
                options);
    } else if (file.unpack == "tar") {
        checkMembers({program("tar"), "-tf", downloaded.string()}, name, options);
        extract({program("tar"), "-xf", downloaded.string(), "-C", into.string(), "--no-same-owner"}, name,
                folder.get(), budget, options);
    } else {
        // The download is not needed after this: moved, not written again.
        std::error_code ec;
        fs::rename(downloaded, into / name, ec);
        if (ec) fs::copy_file(downloaded, into / name);
    }
    budget -= checkUnpacked(folder.get(), name, budget);
}

void ToolInstall::place(const File& file, const fs::path& unpacked, const fs::path& treePath) {
    const std::string name = file.name();
    Fd built = tree::openFolder(treePath);
    Fd holder = tree::openFolder(unpacked.parent_path());
    const std::string unpackedName = unpacked.filename().string();
    // The paths again, for a file that did not come through `install`.
    ToolCatalog::Tool alone;
    alone.files = {file};
    if (auto unsafe = ToolCatalog::unsafe(alone)) throw ToolInstallError::unpack(name, refused(unsafe->text));
    for (const auto& step : file.install) {
        const std::vector<std::string> to = *sys::RelativePath::names(step.to);
        const std::vector<std::string> toFolder(to.begin(), to.end() - 1);
        auto target = tree::descend(built.get(), toFolder, true);
        if (target.stop == tree::Stop::link) throw ToolInstallError::unpack(name, refused(step.to));
        if (target.stop == tree::Stop::notFolder) throw ToolInstallError::system(ENOTDIR, "make the folder of " + step.to);
        const int dest = target.folder.get();
        struct stat st {};
        // What is in the way goes to the install folder's trash, never
        // removed through a path.
        if (tree::entryAt(dest, to.back(), st)) {
            const std::string trash = ".replaced-" + sys::newUUID();
            if (::renameat(dest, to.back().c_str(), holder.get(), trash.c_str()) != 0)
                throw ToolInstallError::system(errno, "replace " + step.to);
        }
        if (step.link) {
            if (::symlinkat(step.link->c_str(), dest, to.back().c_str()) != 0)
                throw ToolInstallError::system(errno, "link " + step.to);
            continue;
        }
        const std::string from = step.from.value_or(".");
        const std::string missing = "안에 " + from + "이 없어요.";
        Fd srcFolder;
        int src = holder.get();
        std::string srcName = unpackedName;
        if (from != ".") {
            const std::vector<std::string> names = *sys::RelativePath::names(from);
            Fd top = tree::folderAt(holder.get(), unpackedName);
            if (!top.open()) throw ToolInstallError::unpack(name, missing);
            auto found = tree::descend(top.get(), std::vector<std::string>(names.begin(), names.end() - 1), false);
            if (found.stop == tree::Stop::link) throw ToolInstallError::unpack(name, refused(from));
            if (found.stop != tree::Stop::none) throw ToolInstallError::unpack(name, missing);
            srcFolder = std::move(found.folder);
            src = srcFolder.get();
            srcName = names.back();
        }
        // A link as the source counts only when what it points to (inside the
        // unpacked content) is there.
        if (::fstatat(src, srcName.c_str(), &st, 0) != 0) throw ToolInstallError::unpack(name, missing);
        if (::renameat(src, srcName.c_str(), dest, to.back().c_str()) != 0)
            throw ToolInstallError::system(errno, "move " + from + " to " + step.to);
        checkPlacedLinks(dest, to, name);
        bool executable = file.unpack == "none" || step.to.starts_with("bin/") || step.to.starts_with("docker-cli-plugins/");
        makeExecutable(dest, to.back(), executable);
    }
}

std::map<std::string, std::string> ToolInstall::installedVersions(const fs::path& root) {
    return versionsFrom(sys::SmallFile::read(root / "installed.json", maxInstalledJson));
}

void ToolInstall::install(const ToolCatalog::Tool& tool, const std::string& base, const fs::path& root,
                          const std::function<void(double)>& progress, const Options& options) {
    // Every path is checked before anything is fetched.
    if (auto unsafe = ToolCatalog::unsafe(tool)) {
        if (unsafe->kind == ToolCatalog::Unsafe::Kind::sameName)
            throw ToolInstallError::unpack(unsafe->file, "이름이 같은 파일이 둘 있어요.");
        throw ToolInstallError::unpack(unsafe->file, refused(unsafe->text));
    }
    std::vector<std::string> touched{"installed.json"};
    for (const auto& file : tool.files)
        for (const auto& step : file.install) {
            if (reserved(step.to)) throw ToolInstallError::unpack(file.name(), refused(step.to));
            std::string top = step.to.substr(0, step.to.find('/'));
            if (std::find(touched.begin(), touched.end(), top) == touched.end()) touched.push_back(top);
        }

    fs::create_directories(root);
    constexpr std::int64_t maxBytes = std::numeric_limits<std::int64_t>::max() / 5;
    std::int64_t need = std::clamp<std::int64_t>(tool.bytes, 0, maxBytes) * 5 / 1'000'000 + 512;
    if (auto available = options.freeSpace ? options.freeSpace(root) : sys::Platform::availableBytes(root.string())) {
        std::int64_t free = *available / 1'000'000;
        if (free < need) throw ToolInstallError::notEnoughSpace(need, free);
    }
    InstallArea area(root);
    const fs::path downloads = area.path() / "downloads";
    fs::create_directory(downloads);

    const double total = static_cast<double>(tool.bytes < 1 ? 1 : tool.bytes);
    std::int64_t done = 0;
    std::vector<std::pair<File, fs::path>> fetched;
    for (const auto& file : tool.files) {
        auto local = download(file, base, downloads, [&](std::int64_t written) {
            if (progress) progress(std::min((static_cast<double>(done) + static_cast<double>(written)) / total, 1.0));
        }, options);
        check(file, local);
        fetched.emplace_back(file, local);
        done += file.bytes;
    }
    std::int64_t budget = unpackLimit(tool);
    std::vector<fs::path> unpacked;
    for (const auto& [file, local] : fetched) {
        unpacked.push_back(area.path() / ("unpack-" + std::to_string(unpacked.size())));
        unpack(file, local, unpacked.back(), budget, options);
        std::error_code ec;
        fs::remove(local, ec);
    }

    {
        auto lock = area.lock();
        Fd fresh = area.prepare(touched);
        const fs::path newRoot = area.path() / "new";
        for (std::size_t i = 0; i < fetched.size(); ++i) place(fetched[i].first, unpacked[i], newRoot);
        record(newRoot, fresh.get(), tool);
        area.commit();
    }
    ToolVersions::reset();
}

}  // namespace ovrane::checks
