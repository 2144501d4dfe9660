#include "ovrane/checks/tool_install.h"

#include <sys/stat.h>

#include <cerrno>

#include <fstream>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ovrane/checks/tool_runner.h"
#include "ovrane/checks/tool_versions.h"
#include "ovrane/kit/failure_text.h"
#include "ovrane/kit/file_download.h"
#include "ovrane/kit/http_transfer.h"
#include "ovrane/kit/platform.h"
#include "ovrane/kit/sha256.h"
#include "ovrane/kit/text.h"
#include "ovrane/kit/uuid.h"

namespace ovrane::checks {

namespace fs = std::filesystem;
using File = ToolCatalog::File;

namespace {

// Removes a folder on every way out.
struct RemoveOnExit {
    fs::path path;
    ~RemoveOnExit() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// A relative path that stays below the folder it is joined to: not empty, not
// absolute, no ".." component. Texts from the catalog and archive entry names
// must pass before they name anything on disk.
bool confined(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) return false;
    for (const auto& part : fs::path(path))
        if (part == "..") return false;
    return true;
}

// Top folders of the tools folder that a step may fill but never replace.
bool isTopFolder(const std::string& to) {
    const std::string normalPath = fs::path(to).lexically_normal().string();
    std::string_view normal = text::trimIf(normalPath, [](char32_t c) { return c == U'/'; });
    for (const char* top : {"", ".", "bin", "terraform-plugins", "docker-cli-plugins", ".downloads", ".staging",
                            "installed.json"})
        if (normal == top) return true;
    return false;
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
    auto env = Platform::baseEnvironment();
    env["PATH"] = "/usr/bin:/bin";
    env["LC_ALL"] = "C.UTF-8";
    return env;
}

std::string program(const char* name) {
    return Platform::find(name, std::string("/usr/bin:/bin")).value_or(std::string("/usr/bin/") + name);
}

ToolRunner::Result runUnpack(const std::vector<std::string>& argv, const std::string& name,
                             const ToolInstall::Options& options) {
    auto r = ToolRunner::run(argv, "", unpackEnvironment(), options.unpackTimeout, *options.runner);
    if (r.status != 0) throw ToolInstallError::unpack(name, outputTail(r.output));
    return r;
}

// The archive's entry names (the lister's standard output, one a line), each
// checked before anything is extracted.
void checkEntries(const std::vector<std::string>& argv, const std::string& name, const ToolInstall::Options& options) {
    ChildProcess::Request request;
    request.argv = argv;
    request.env = unpackEnvironment();
    request.timeout = ChildProcess::Seconds(options.unpackTimeout);
    auto r = options.runner->run(request);
    if (r.ending != ChildProcess::Ending::exited || r.status != 0)
        throw ToolInstallError::unpack(name, outputTail(text::toValidUtf8(r.out + r.err)));
    std::istringstream lines(r.out);
    std::string entry;
    while (std::getline(lines, entry)) {
        if (entry.empty()) continue;
        if (!confined(entry)) throw ToolInstallError::unpack(name, refused(entry));
    }
}

// After extraction: no link may point outside the unpacked content.
void checkLinks(const fs::path& staging, const std::string& name) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(staging, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (!it->is_symlink()) continue;
        fs::path target = fs::read_symlink(it->path(), ec);
        fs::path inside = (it->path().parent_path() / target).lexically_normal().lexically_relative(staging);
        if (target.is_absolute() || inside.empty() || !confined(inside.string()))
            throw ToolInstallError::unpack(name, refused(it->path().lexically_relative(staging).string()));
    }
}

void makeExecutable(const fs::path& target, bool executable) {
    std::error_code ec;
    auto status = fs::symlink_status(target, ec);
    if (ec || !fs::exists(status)) return;
    if (fs::is_directory(status)) {
        // Provider plugins are made runnable wherever they lie in the folder.
        for (fs::recursive_directory_iterator it(target), end; it != end; ++it)
            if (!it->is_symlink() && it->path().filename().string().starts_with("terraform-provider-"))
                fs::permissions(it->path(), static_cast<fs::perms>(0755));
        return;
    }
    if (executable && fs::is_regular_file(status)) fs::permissions(target, static_cast<fs::perms>(0755));
}

std::mutex& installedLock() {
    static std::mutex m;
    return m;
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

ToolInstallError ToolInstallError::transfer(http::Breakage breakage, std::string detail) {
    ToolInstallError e(Kind::download, FailureText::transfer(breakage));
    e.text_ = std::move(detail);
    return e;
}

ToolInstallError ToolInstallError::system(int errnum, std::string detail) {
    ToolInstallError e(Kind::system, FailureText::system(errnum));
    e.text_ = std::move(detail);
    return e;
}

std::string ToolInstall::sha256(const fs::path& path) { return *Sha256::hashFile(path); }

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
    http::FileDownload d;
    d.request.url = http::joinUrl(base, file.path);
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
    http::DownloadResult r = http::downloadFile(d, progress);
    std::error_code ec;
    if (r.end != http::DownloadEnd::complete || r.status != 200) fs::remove(d.path, ec);
    if (!r.detail.empty()) FailureText::logDetail("tool download " + d.request.url, r.detail);
    switch (r.end) {
    case http::DownloadEnd::complete:
        if (r.status != 200) throw ToolInstallError::download("HTTP " + std::to_string(r.status));
        break;
    case http::DownloadEnd::status:
        throw ToolInstallError::download("HTTP " + std::to_string(r.status));
    case http::DownloadEnd::refused:
        throw ToolInstallError::download("잘못된 주소");
    case http::DownloadEnd::tooLarge:
        throw ToolInstallError::size(name);
    case http::DownloadEnd::badRange:
        throw ToolInstallError::download("HTTP " + std::to_string(r.status));
    case http::DownloadEnd::writeFailed:
    case http::DownloadEnd::cannotOpen:
        throw ToolInstallError::system(r.systemError, r.detail);
    default:
        throw ToolInstallError::transfer(r.breakage, r.detail);
    }
    fs::remove(target, ec);
    fs::rename(d.path, target, ec);
    if (ec) {
        FailureText::logDetail("tool download " + target.string(), ec.message());
        throw ToolInstallError::system(ec.value(), ec.message());
    }
    return target;
}

void ToolInstall::place(const File& file, const fs::path& downloaded, const fs::path& root, const Options& options) {
    const std::string name = file.name();
    // Every destination, source and link is checked before anything moves.
    for (const auto& step : file.install) {
        if (!confined(step.to) || isTopFolder(step.to)) throw ToolInstallError::unpack(name, refused(step.to));
        if (step.link) {
            fs::path resolved = (fs::path(step.to).parent_path() / *step.link).lexically_normal();
            if (fs::path(*step.link).is_absolute() || !confined(resolved.string()))
                throw ToolInstallError::unpack(name, refused(*step.link));
        } else if (step.from && *step.from != "." && !confined(*step.from)) {
            throw ToolInstallError::unpack(name, refused(*step.from));
        }
    }

    fs::path staging = root / ".staging" / newUUID();
    fs::create_directories(staging);
    RemoveOnExit cleanup{staging};
    fs::path source = staging;
    if (file.unpack == "zip") {
        checkEntries({program("unzip"), "-Z1", downloaded.string()}, name, options);
        runUnpack({program("unzip"), "-q", "-o", downloaded.string(), "-d", staging.string()}, name, options);
        checkLinks(staging, name);
    } else if (file.unpack == "tar") {
        checkEntries({program("tar"), "-tf", downloaded.string()}, name, options);
        runUnpack({program("tar"), "-xf", downloaded.string(), "-C", staging.string(), "--no-same-owner"}, name,
                  options);
        checkLinks(staging, name);
    } else if (file.unpack == "none") {
        fs::copy_file(downloaded, staging / name);
    } else {
        // Installer packages ("pkg") exist only on macOS.
        throw ToolInstallError::unpack(name, "모르는 형식이에요: " + file.unpack);
    }

    // Every source is there before the first move, so a missing one changes nothing.
    for (const auto& step : file.install) {
        std::string from = step.from.value_or(".");
        std::error_code ec;
        if (!step.link && !fs::exists(from == "." ? source : source / from, ec))
            throw ToolInstallError::unpack(name, "안에 " + from + "이 없어요.");
    }
    for (const auto& step : file.install) {
        fs::path target = root / step.to;
        fs::create_directories(target.parent_path());
        if (fs::exists(fs::symlink_status(target))) fs::remove_all(target);
        if (step.link) {
            fs::create_symlink(*step.link, target);
            continue;
        }
        std::string from = step.from.value_or(".");
        fs::path src = from == "." ? source : source / from;
        std::error_code ec;
        if (!fs::exists(src, ec)) throw ToolInstallError::unpack(name, "안에 " + from + "이 없어요.");
        fs::rename(src, target);
        bool executable = file.unpack == "none" || step.to.starts_with("bin/") || step.to.starts_with("docker-cli-plugins/");
        makeExecutable(target, executable);
    }
}

std::map<std::string, std::string> ToolInstall::installedVersions(const fs::path& root) {
    std::map<std::string, std::string> out;
    std::ifstream in(root / "installed.json", std::ios::binary);
    if (!in) return out;
    auto j = nlohmann::json::parse(in, nullptr, false);
    if (!j.is_object()) return out;
    for (const auto& [k, v] : j.items()) {
        if (!v.is_string()) return {};
        out[k] = v.get<std::string>();
    }
    return out;
}

void ToolInstall::install(const ToolCatalog::Tool& tool, const std::string& base, const fs::path& root,
                          const std::function<void(double)>& progress, const Options& options) {
    fs::create_directories(root);
    constexpr std::int64_t maxBytes = std::numeric_limits<std::int64_t>::max() / 5;
    std::int64_t need = std::clamp<std::int64_t>(tool.bytes, 0, maxBytes) * 5 / 1'000'000 + 512;
    if (auto available = options.freeSpace ? options.freeSpace(root) : Platform::availableBytes(root.string())) {
        std::int64_t free = *available / 1'000'000;
        if (free < need) throw ToolInstallError::notEnoughSpace(need, free);
    }
    std::string folderName = tool.name;
    for (auto& c : folderName)
        if (c == '/' || c == '\0') c = '_';
    fs::path downloads = root / ".downloads" / (folderName + "-" + newUUID());
    fs::create_directories(downloads);
    RemoveOnExit cleanup{downloads};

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
    for (const auto& [file, local] : fetched) place(file, local, root, options);

    {
        std::lock_guard lock(installedLock());
        auto versions = installedVersions(root);
        versions[tool.name] = tool.version;
        nlohmann::json j(versions);
        fs::path temp = root / (".installed.json." + newUUID());
        {
            errno = 0;
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out << j.dump(2) << "\n";
            out.flush();
            if (!out) {
                const int error = errno != 0 ? errno : EIO;
                std::error_code ec;
                fs::remove(temp, ec);
                FailureText::logDetail("tool install", "installed.json could not be written");
                throw ToolInstallError::system(error, "installed.json could not be written");
            }
        }
        fs::rename(temp, root / "installed.json");
    }
    ToolVersions::reset();
}

}  // namespace ovrane::checks
