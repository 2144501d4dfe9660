// The installer's folder tests against the program's own: for every place the
// program finds a model, an embedder or a knowledge base, the installer calls
// that content present and offers only the other packs.
#include "core/content_folders.h"

#include "ovrane/model/query_embedder.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>

#include "test_support.h"

namespace ovrane::app {
namespace {

namespace fs = std::filesystem;
using ovrane::testing::ScopedEnv;
using ovrane::testing::TempDir;

// The temporary stream closes at the end of the statement, so the text is on disk on return. The
// parent folder must exist already, since ofstream creates none.
void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

content::ContentCatalog everyKind() {
    // A pack without a tier gets no "tier" key at all, rather than a null one.
    auto pack = [](std::string id, std::string kind, std::optional<std::string> tier) {
        // The extra braces around "files" make it an array holding one object. The digest is 64
        // characters because a SHA-256 in hex has that length.
        nlohmann::json p = {{"id", id},          {"kind", kind},     {"title", id},  {"folder", id + "-folder"},
                            {"path", "p/" + id}, {"revision", "r1"}, {"source", "s"}, {"license", "l"},
                            {"bytes", 1},        {"files", {{{"name", "a.bin"}, {"bytes", 1}, {"sha256", std::string(64, 'a')}}}}};
        if (tier) p["tier"] = *tier;
        return p;
    };
    nlohmann::json packs = {pack("standard", "model", "standard"), pack("light", "model", "light"),
                            pack("embedder", "embedder", std::nullopt), pack("knowledge", "knowledge", std::nullopt)};
    // Going through text sends the packs through the catalog's own parser instead of building a
    // catalog by hand.
    return content::ContentCatalog::parse(
        nlohmann::json{{"version", "1"}, {"base", "https://example.invalid/"}, {"packs", packs}}.dump());
}

class ContentFolders : public ::testing::Test {
protected:
    // Declaration order matters: the settings below read root's path, and they must be in place
    // before services and installer are built. Destruction runs in reverse, so the folder goes
    // last.
    TempDir root;
    ScopedEnv home{"HOME", (root.path() / "home").string()};
    ScopedEnv data{"OVRANE_DATA_DIR", (root.path() / "data").string()};
    ScopedEnv xdg{"XDG_DATA_HOME", (root.path() / "xdg").string()};
    ScopedEnv bge{"BGE_M3", (root.path() / "bge").string()};
    ScopedEnv infra{"INFRA_DATA", (root.path() / "infra").string()};
    std::shared_ptr<const EngineServices> services = EngineServices::system();
    // Built on the same services the tests question, so both sides answer from one environment.
    content::ContentInstaller installer{everyKind(), contentEnvironment(services)};

    // Removes the five folders the settings point at but keeps root. remove_all accepts a missing
    // folder, so this also works before anything was created.
    void clear() {
        for (const char* name : {"home", "data", "xdg", "bge", "infra"}) fs::remove_all(root.path() / name);
    }
    static void putModel(const fs::path& folder) {
        fs::create_directories(folder);
        writeFile(folder / "config.json", "{}");
        writeFile(folder / "model.safetensors", "w");
    }
    static void putEmbedder(const fs::path& folder) {
        fs::create_directories(folder);
        writeFile(folder / "config.json", R"({"model_type": "xlm-roberta"})");
        writeFile(folder / "model.safetensors", "w");
    }
    static void putKnowledge(const fs::path& folder) {
        fs::create_directories(folder);
        writeFile(folder / "infra.sqlite", "");
    }
    // Kinds still to be fetched, in the installer's order and with duplicates kept: two model
    // packs would show as "model" twice. An empty setting leaves the choice to the default places.
    std::vector<std::string> needed(const std::string& modelSetting = "", const std::string& knowledgeSetting = "") {
        std::vector<std::string> ids;
        for (const auto& p : installer.packsNeeded(content::ContentInstaller::tierKey(), modelSetting, knowledgeSetting))
            ids.push_back(p.kind == "model" ? "model" : p.kind);
        return ids;
    }
};

TEST_F(ContentFolders, EveryPlaceTheProgramReadsCountsAsPresent) {
    struct Kind {
        const char* name;
        std::vector<std::string> places;                          // where the program looks
        std::function<void(const fs::path&)> put;                 // content there
        std::function<std::optional<std::string>()> programUses;  // what the program then finds
        // Compared element by element, so the order must match the installer's.
        std::vector<std::string> stillNeeded;
    } kinds[] = {
        {"model", services->defaultModelFolders(), putModel, [&] { return services->resolveModelFolder(""); },
         {"embedder", "knowledge"}},
        {"embedder", model::QueryEmbedder::defaultFolders(), putEmbedder, [&] { return services->embedderFolder(); },
         {"model", "knowledge"}},
        {"knowledge", services->defaultKnowledgeFolders(), putKnowledge,
         [&] { return services->resolveKnowledgeFolder(""); }, {"model", "embedder"}},
    };
    clear();
    // The baseline: with nothing on disk all three kinds are needed, so a kind missing from a
    // later list is due to what was put there.
    ASSERT_EQ(needed(), (std::vector<std::string>{"model", "embedder", "knowledge"}));
    for (const auto& kind : kinds) {
        // Each default place of the program: the data folder's, the older
        // programs' folders under the home folder, and the environment's.
        EXPECT_GE(kind.places.size(), 2u) << kind.name;
        for (const auto& place : kind.places) {
            // Only one place may hold content per round, or a find at another place could hide a
            // miss here.
            clear();
            kind.put(place);
            // An empty optional never equals a path, so this also fails when the program finds
            // nothing.
            ASSERT_EQ(kind.programUses(), place) << kind.name << " at " << place;
            EXPECT_EQ(needed(), kind.stillNeeded) << kind.name << " at " << place;
        }
    }
}

TEST_F(ContentFolders, SetFoldersStandAlone) {
    // A setting naming a folder with content: present. A setting naming an
    // empty folder: needed, even with content at a default place, as the
    // program then uses no other folder.
    clear();
    const fs::path elsewhere = root.path() / "home" / "elsewhere";
    putModel(elsewhere / "model");
    putKnowledge(elsewhere / "kb");
    EXPECT_EQ(needed((elsewhere / "model").string(), (elsewhere / "kb").string()),
              (std::vector<std::string>{"embedder"}));
    putModel(services->defaultModelFolders().front());
    putKnowledge(services->defaultKnowledgeFolders().front());
    // The "none" folder is never created, and the embedder is listed because this test puts none
    // anywhere.
    EXPECT_EQ(needed((elsewhere / "none").string(), (elsewhere / "none").string()),
              (std::vector<std::string>{"model", "embedder", "knowledge"}));
    // Same disk, empty settings: the default model and knowledge base now count, so the previous
    // result came from the settings alone.
    EXPECT_EQ(needed(), (std::vector<std::string>{"embedder"}));
}

}  // namespace
}  // namespace ovrane::app
