// The folder tests the installer uses to decide which packs are present, as the
// model host, the embedder and the knowledge base define them, and the
// volume's free space.

#include <fstream>
#include <nlohmann/json.hpp>

#include "ovrane/content/content_installer.h"
#include "ovrane/kit/platform.h"

namespace ovrane::content {

namespace fs = std::filesystem;

namespace {

// The model folder names by tier, the given tier's first.
std::vector<std::string> modelFolderNames(const std::string& tier) {
    std::string standard = "gemma-4-26b-a4b-it-4bit", light = "gemma-4-e4b-it-4bit";
    // Both names are returned, so a computer of the light tier that already holds the standard
    // model is not asked to download another.
    return tier == "light" ? std::vector{light, standard} : std::vector{standard, light};
}

bool hasWeights(const fs::path& folder) {
    std::error_code ec;
    // The error code form keeps a missing or unreadable folder from throwing: the loop ends and
    // the answer is false. One matching file is enough; whether a set of weights is complete is
    // not examined here.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().ends_with(".safetensors")) return true;
    return false;
}

bool isModelFolder(const fs::path& folder) {
    std::error_code ec;
    return fs::exists(folder / "config.json", ec) && hasWeights(folder);
}

bool isEmbedderFolder(const fs::path& folder) {
    std::ifstream in(folder / "config.json");
    if (!in) return false;
    // With exceptions turned off, broken JSON gives a discarded value, which is not an object and
    // so fails the next test.
    auto config = nlohmann::json::parse(in, nullptr, false);
    if (!config.is_object()) return false;
    auto type = config.find("model_type");
    // The order matters: the value is looked at only once the key is found, and the folder is
    // scanned last, after the cheaper tests passed.
    return type != config.end() && type->is_string() && *type == "xlm-roberta" && hasWeights(folder);
}

bool isKnowledgeFolder(const fs::path& folder) {
    // Tests only that the file exists; the database is not opened.
    std::error_code ec;
    return fs::exists(folder / "infra.sqlite", ec);
}

}  // namespace

// The digest function is left empty, so the installer falls back to its own hashing of the file.
ContentInstaller::Environment ContentInstaller::Environment::standard() {
    Environment e;
    e.modelFolderResolves = [](const std::string& setting) {
        // A folder set by the user is the sole candidate. If it does not hold a model, the data
        // folder is not tried in its place.
        if (!setting.empty()) return isModelFolder(setting);
        auto dir = ContentInstaller::root();
        if (!dir) return false;
        for (const auto& name : modelFolderNames(ContentInstaller::tierKey()))
            if (isModelFolder(*dir / "models" / name)) return true;
        return false;
    };
    e.embedderResolves = [] {
        std::vector<fs::path> candidates;
        // The environment variable comes first but is not binding: when it names a folder without
        // a fitting model, the later candidates are still tried.
        if (auto bge = Platform::environment("BGE_M3"); bge && !bge->empty()) candidates.emplace_back(*bge);
        if (auto dir = ContentInstaller::root()) candidates.push_back(*dir / "models" / "bge-m3-mlx-fp16");
        candidates.push_back(fs::path(Platform::homeDirectory()) / "ovrane-chat" / "models" / "bge-m3");
        for (const auto& c : candidates)
            if (isEmbedderFolder(c)) return true;
        return false;
    };
    e.knowledgeFolderResolves = [](const std::string& setting) {
        if (!setting.empty()) return isKnowledgeFolder(setting);
        auto dir = ContentInstaller::root();
        return dir && isKnowledgeFolder(*dir / "knowledge");
    };
    e.freeSpace = [](const fs::path& folder) { return Platform::availableBytes(folder.string()); };
    return e;
}

}  // namespace ovrane::content
