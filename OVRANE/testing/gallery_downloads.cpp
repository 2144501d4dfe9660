/*
 * Puts a real content installer, fed with a made-up catalog, behind a model that reports a fixed
 * state. Setting the state chooses what the model shows and which packs count as installed, then
 * rebuilds both objects. The model refers to the installer, so it is always built after it and
 * dropped before it.
 */
#include "gallery_downloads.h"

#include "ovrane/content/content_install_error.h"

#include <QtCore/QFile>

#include <filesystem>
#include <fstream>

namespace {

using ovrane::content::ContentCatalog;
using ovrane::content::ContentInstaller;

// One pack of one file; the digest is never checked, nothing is downloaded.
std::string pack(const char* id, const char* kind, const char* title, std::int64_t bytes, const char* tier) {
    const std::string size = std::to_string(bytes);
    // The tier is inserted as raw JSON, so callers pass either a string with its own quotes or
    // null. The pack's size and its only file's size are the same number.
    return std::string("{\"id\":\"") + id + "\",\"kind\":\"" + kind + "\",\"title\":\"" + title + "\",\"folder\":\"" + id +
           "\",\"path\":\"packs/" + id + "\",\"revision\":\"1\",\"source\":\"s\",\"license\":\"l\",\"tier\":" + tier +
           ",\"bytes\":" + size + ",\"files\":[{\"name\":\"data.bin\",\"bytes\":" + size + ",\"sha256\":\"" +
           std::string(64, '0') + "\"}]}";
}

ContentCatalog sampleCatalog() {
    return ContentCatalog::parse("{\"version\":\"1\",\"base\":\"https://download.invalid/ovrane\",\"packs\":[" +
                                 pack("model-standard", "model", "큰 모델", 8'100'000'000, "\"standard\"") + "," +
                                 pack("model-light", "model", "작은 모델", 3'300'000'000, "\"light\"") + "," +
                                 pack("embedder", "embedder", "검색 모델", 2'270'000'000, "null") + "," +
                                 pack("knowledge", "knowledge", "지식베이스", 412'000'000, "null") + "]}");
}

// Shows a fixed state instead of the installer's own.
class StillInstaller : public ovrane::app::ContentInstallerModel {
public:
    StillInstaller(ContentInstaller& installer, ContentInstaller::State state)
        : ContentInstallerModel(installer), still_(std::move(state)) {
        // Called here and not left to the base constructor, where the override below would not be
        // reached and still_ would not exist yet.
        refresh();
    }

protected:
    Reading read() const override {
        return {still_, 0, still_.kind == ContentInstaller::State::Kind::running};
    }

private:
    ContentInstaller::State still_;
};

}  // namespace

// Set on construction, before setState can build an installer. The variable belongs to the whole
// process.
GalleryDownloads::GalleryDownloads() {
    // The installer looks for packs on disk in the data folder.
    qputenv("OVRANE_DATA_DIR", QFile::encodeName(data_.path()));
}

GalleryDownloads::~GalleryDownloads() {
    model_.reset();
    installer_.reset();
}

void GalleryDownloads::setState(const QString& state) {
    if (state == state_) return;
    state_ = state;
    using State = ContentInstaller::State;
    // The standard model, the search model and the knowledge pack: 10.782 GB. The light model is
    // left out.
    const std::int64_t total = 8'100'000'000 + 2'270'000'000 + 412'000'000;
    State shown;
    bool nothingMissing = false;
    bool knowledgeOnly = false;
    if (state == QLatin1String("partial")) {
        // 1 GB of the search model already downloaded by an earlier run (a sparse file).
        const auto staging = std::filesystem::path(data_.path().toStdString()) / ".downloads" / "embedder-1";
        std::filesystem::create_directories(staging);
        // The file has to exist before resize_file can stretch it. Its 1 GB is less than the
        // pack's 2.27 GB, so the pack stays unfinished.
        std::ofstream(staging / "data.bin.part").close();
        std::filesystem::resize_file(staging / "data.bin.part", 1'000'000'000);
    } else if (state == QLatin1String("downloading")) {
        // 4.53 GB is still inside the first pack of 8.1 GB, which is why that one is named.
        shown = State::running(4'530'000'000, total, "큰 모델", false);
    } else if (state == QLatin1String("checking")) {
        // 10.37 GB is the first two packs together, so the second is fully fetched and only its
        // check remains.
        shown = State::running(10'370'000'000, total, "검색 모델", true);
    } else if (state == QLatin1String("failed")) {
        shown = State::failed(ovrane::content::ContentInstallError::http(503).description());
    } else if (state == QLatin1String("finished")) {
        shown = State::finished();
        nothingMissing = true;
    } else if (state == QLatin1String("finishedWithPacks")) {
        shown = State::finished();
        knowledgeOnly = true;
    }
    ContentInstaller::Environment env;
    // The flags are captured by copy because the installer keeps these functions after this call
    // returns. With finishedWithPacks the models resolve and the knowledge folder does not; with
    // finished all three do; otherwise none does.
    env.modelFolderResolves = [=](const std::string&) { return nothingMissing || knowledgeOnly; };
    env.embedderResolves = [=] { return nothingMissing || knowledgeOnly; };
    env.knowledgeFolderResolves = [=](const std::string&) { return nothingMissing; };
    // The old model goes first, since replacing the installer would leave it with a dangling
    // reference.
    model_.reset();
    installer_ = std::make_unique<ContentInstaller>(sampleCatalog(), std::move(env));
    model_ = std::make_unique<StillInstaller>(*installer_, shown);
    emit changed();
}
