/*
 * Turns the two folder settings, the answers of the services and the pre-load's state into the
 * texts of the page's rows. The getters keep no results: each read resolves the folder and asks
 * the services again, and textsChanged is what makes QML read them. A new content revision also
 * restarts the pre-load, which shares loading_ with the model row. PrepareServices::system binds
 * the service functions to an application, or to this build's own services when there is none.
 */
#include "firstrun/prepare_presenter.h"

#include <QtCore/QLocale>

#include <chrono>
#include <exception>
#include <filesystem>
#include <limits>
#include <system_error>

#include "ovrane/content/content_installer.h"
#include "ovrane/kit/answer/verify_tools.h"
#include "ovrane/kit/system/platform.h"
#include "ovrane/kit/text/error.h"
#include "ovrane/kit/text/text.h"
#include "core/ovrane_app.h"
#include "firstrun/folder_checks.h"
#include "look/byte_count.h"

namespace ovrane::app {

namespace {

// Being a local static, the factory is constructed on first use, so it can be set or read at any
// point of program start.
std::function<PrepareServices()>& serviceFactory() {
    static std::function<PrepareServices()> factory;
    return factory;
}

// The whole path is searched in lower case, not just its last part: "/models/Gemma-E4B/snapshot"
// matches too.
bool containsE4b(const std::string& path) { return text::lower(path).find("e4b") != std::string::npos; }

}  // namespace

PrepareServices PrepareServices::system(const OvraneApp* app) {
    PrepareServices s;
    std::shared_ptr<const EngineServices> engine;
    if (app) {
        s.resolveModelFolder = [app](const std::string& setting) { return app->resolveModelFolder(setting); };
        s.resolveKnowledgeFolder = [app](const std::string& setting) { return app->resolveKnowledgeFolder(setting); };
        // The application outlives its pages.
        engine = std::shared_ptr<const EngineServices>(std::shared_ptr<void>(), &app->services());
    } else {
        s.resolveModelFolder = [](const std::string&) { return std::optional<std::string>(); };
        s.resolveKnowledgeFolder = s.resolveModelFolder;
        // The lambdas below each hold a copy of this pointer, so whoever copies the services, as
        // the pre-load's thread does, keeps it as well.
        engine = EngineServices::system();
    }
    s.openKnowledge = [engine](const std::string& folder) { return engine->openKnowledgeBase(folder); };
    s.loadModel = [engine](const std::string& folder, const std::function<void(std::string)>& progress,
                           std::stop_token stop) { engine->loadModel(folder, progress, stop); };
    s.modelFinished = [engine] { engine->modelFinished(); };
    s.environment = [](std::string_view name) { return sys::Platform::environment(name); };
    s.findTool = [](std::string_view name, const std::optional<std::string>& path) {
        return VerifyTools::path(name, path);
    };
    s.homeDirectory = [] { return sys::Platform::homeDirectory(); };
    // Any kind other than "model" is treated as knowledge. Without a catalog nothing is offered
    // for download, but the folder is still filled in where one is known.
    s.offer = [engine](std::string_view kind) {
        Offer o;
        const auto& catalog = content::ContentCatalog::main();
        if (kind == "model") {
            o.download = catalog && catalog->modelPack(content::ContentInstaller::tierKey());
            // The first default folder is the data folder's, for this computer's size.
            const auto folders = engine->defaultModelFolders();
            if (!folders.empty()) o.folder = folders.front();
        } else {
            o.download = catalog && catalog->knowledgePack();
            if (auto data = sys::Platform::appDataDirectory()) o.folder = *data + "/knowledge";
        }
        return o;
    };
    s.lightTier = [] { return content::ContentInstaller::tierKey() == "light"; };
    s.checks = &FolderChecks::shared();
    s.embedderFolder = [engine] { return engine->embedderFolder(); };
    // Only differences between two readings mean anything; the pre-load subtracts its start from
    // its end to get the seconds shown.
    s.clock = [] {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    };
    return s;
}

PreparePresenter::PreparePresenter(QObject* parent)
    : PreparePresenter(serviceFactory() ? serviceFactory()() : PrepareServices::system(nullptr), parent) {}

// The factory runs once for each presenter made by the default constructor, so a new one does not
// reach presenters that already exist.
void PreparePresenter::setServiceFactory(std::function<PrepareServices()> factory) {
    serviceFactory() = std::move(factory);
}

// Redraws the rows but leaves the pre-load alone; that starts again only through preloadModel.
void PreparePresenter::setModelFolder(const QString& folder) {
    if (folder == modelFolder_) return;
    modelFolder_ = folder;
    emit textsChanged();
}

void PreparePresenter::setKnowledgeFolder(const QString& folder) {
    if (folder == knowledgeFolder_) return;
    knowledgeFolder_ = folder;
    emit textsChanged();
}

// The rows are redrawn because new content can make a folder resolve that did not before. The
// restart cancels a load in progress, but does nothing when the model already counts as loaded.
void PreparePresenter::setContentRevision(int revision) {
    if (revision == contentRevision_) return;
    contentRevision_ = revision;
    emit contentRevisionChanged();
    emit textsChanged();
    // Only a page that has begun its pre-load restarts it (the first value
    // arrives while the page is being made, before it starts).
    if (asked_) preloadModel();
}

std::optional<std::string> PreparePresenter::resolvedModel() const {
    return services_.resolveModelFolder(modelFolder_.toStdString());
}

std::string PreparePresenter::modelName() const {
    // Without a folder, the model this computer's size would use.
    const auto folder = resolvedModel();
    // A resolved folder decides by its path, even against the computer's own size: an E4B folder
    // on a large machine is named as the light model. Without a folder or a lightTier function the
    // standard name is used.
    const bool light = folder ? containsE4b(*folder) : services_.lightTier && services_.lightTier();
    return std::string(light ? lightModelName : standardModelName);
}

PrepareServices::Offer PreparePresenter::offer(std::string_view kind) const {
    auto o = services_.offer ? services_.offer(kind) : PrepareServices::Offer{};
    // An empty folder stays empty, which tells the "Without" lines to leave out their sentence
    // about where to put one.
    if (!o.folder.empty()) o.folder = abbreviateHome(o.folder, services_.homeDirectory());
    return o;
}

std::string PreparePresenter::noModelLineWithout(const std::string& folder) {
    std::string put = folder.empty() ? std::string() : " 그 폴더를 " + folder + "에 두어도 돼요.";
    return "이 컴퓨터에 아직 모델이 없어요. 설정 > 모델에서 config.json과 .safetensors가 있는 폴더를 골라 주세요." + put +
           " 그전까지는 미리보기 답만 보여 드려요.";
}

std::string PreparePresenter::noKnowledgeLineWithout(const std::string& folder) {
    std::string put = folder.empty() ? std::string() : " 그 폴더를 " + folder + "에 두어도 돼요.";
    return "아직 지식베이스가 없어서 출처 없이 답해요. 설정 > 지식베이스에서 infra.sqlite가 있는 폴더를 골라 주세요." + put;
}

// Adds up the sizes of the matching files in the folder itself, without going into subfolders. The
// suffix must match exactly, so config.json and "model.safetensors.index.json" do not count.
std::optional<std::string> PreparePresenter::weightSize(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::int64_t sum = 0;
    constexpr std::string_view suffix = ".safetensors";
    // A failed increment turns the iterator into the end iterator, so the loop stops as if it were
    // complete; only ec, tested after the loop, tells a partial sum from a full one.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
        // Links are followed: a weight file may be a link into a download cache.
        std::error_code sizeError;
        const auto size = fs::file_size(fs::path(folder) / name, sizeError);
        // An unreadable file, such as a broken link, is left out of the sum without giving up the
        // rest.
        if (sizeError) continue;
        const auto max = std::uint64_t(std::numeric_limits<std::int64_t>::max());
        // The room left is compared before adding, so the signed sum cannot overflow. With sum at
        // max - 10 and a size of 25, 25 > 10 holds and the sum stays at the maximum from then on.
        sum = size > max - std::uint64_t(sum) ? std::numeric_limits<std::int64_t>::max() : sum + std::int64_t(size);
    }
    if (ec) return std::nullopt;  // the listing broke off
    // A folder without weights gives no size at all instead of a zero.
    if (sum <= 0) return std::nullopt;
    return byteCountText(sum);
}

QString PreparePresenter::weightSizeText() const {
    const auto folder = resolvedModel();
    if (!folder) return {};
    return QString::fromStdString(weightSize(*folder).value_or(std::string()));
}

std::string PreparePresenter::modelLine() const {
    // A missing folder comes before the load state, so a message from an earlier load is not shown
    // once the folder no longer resolves.
    if (!resolvedModel()) {
        const auto o = offer("model");
        return o.download ? std::string(noModelLine) : noModelLineWithout(o.folder);
    }
    switch (loading_.kind) {
        // Idle shows the same line as a load that has just begun, though modelProgress is false
        // then.
        case LoadState::Kind::idle: return std::string(loadingLine);
        case LoadState::Kind::loading:
        case LoadState::Kind::failed: return loading_.message;
        case LoadState::Kind::loaded: return loadedLine(loading_.seconds);
    }
    return {};
}

bool PreparePresenter::modelProgress() const {
    // The folder is tested here too, so that progress is not shown beside modelLine's no-model
    // text.
    return loading_.kind == LoadState::Kind::loading && resolvedModel().has_value();
}

QString PreparePresenter::loadKind() const {
    switch (loading_.kind) {
        case LoadState::Kind::loading: return QStringLiteral("loading");
        case LoadState::Kind::loaded: return QStringLiteral("loaded");
        case LoadState::Kind::failed: return QStringLiteral("failed");
        case LoadState::Kind::idle: break;
    }
    return QStringLiteral("idle");
}

std::string PreparePresenter::abbreviateHome(const std::string& path, const std::string& home) {
    // Trailing slashes are dropped first, so "/home/u/" and "/home/u" give the same result.
    std::string h = home;
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    // Without a usable home (empty, or the root) nothing is abbreviated.
    if (h.empty() || h == "/") return path;
    if (path == h) return "~";
    // The slash after the prefix keeps a neighbour apart: with home "/home/u", "/home/u/kb"
    // becomes "~/kb", while "/home/user/kb" stays whole.
    if (path.size() > h.size() && path.compare(0, h.size(), h) == 0 && path[h.size()] == '/') {
        std::string shown = "~";
        shown.append(path, h.size());
        return shown;
    }
    return path;
}

// The first case that fits gives the text: no folder, a known problem, a base already open, or
// just the folder's path. The last two can be followed by the embedder's warning.
std::string PreparePresenter::knowledgeDetail() const {
    const auto folder = services_.resolveKnowledgeFolder(knowledgeFolder_.toStdString());
    if (!folder) {
        const auto o = offer("knowledge");
        return o.download ? std::string(noKnowledgeLine) : noKnowledgeLineWithout(o.folder);
    }
    // The first question about a folder may only start the check and return none, so the normal
    // text shows until FolderChecks::changed redraws the rows and a found problem replaces it.
    if (services_.checks)
        if (auto problem = services_.checks->knowledgeProblem(*folder)) return *problem;
    std::string detail;
    if (const auto base = services_.openKnowledge(*folder)) {
        const QString count = QLocale().toString(qlonglong(base->chunkCount));
        detail = base->built + "에 만든 자료 " + count.toStdString() + "건에서 출처를 찾아요.";
    } else {
        detail = "공식 문서 · 스키마에서 출처를 찾아요. (" + abbreviateHome(*folder, services_.homeDirectory()) + ")";
    }
    // The warning needs an embedder folder that resolves; without one, OpenBLAS is not mentioned.
    // It is appended because the knowledge base itself still serves.
    if (services_.checks && services_.embedderFolder && services_.embedderFolder())
        if (auto problem = services_.checks->embedderProblem()) detail += " " + *problem;
    return detail;
}

std::string PreparePresenter::toolsDetail() const {
    // PATH is read once, so all the lookups of one text use the same search path. It may be unset,
    // and that is passed on as none.
    const auto searchPath = services_.environment("PATH");
    const auto& all = VerifyTools::all();
    std::size_t found = 0;
    std::string missing;
    for (const auto& tool : all) {
        if (services_.findTool(tool, searchPath)) {
            ++found;
        } else {
            // The separator goes before every name but the first, giving "a, b" without a trailing
            // comma.
            if (!missing.empty()) missing += ", ";
            missing += tool;
        }
    }
    // With 5 tools of which 3 are found, the counts differ and the second text names the total,
    // the 3 and the two missing ones.
    if (found == all.size()) return std::to_string(found) + "개 모두 쓸 수 있어요. 답의 코드를 검사하고, 틀리면 한 번 고쳐요.";
    return std::to_string(all.size()) + "개 중 " + std::to_string(found) + "개를 쓸 수 있어요. 없는 도구: " + missing +
           ". 그 코드는 \"검증 못 함\"으로 보여요.";
}

}  // namespace ovrane::app
