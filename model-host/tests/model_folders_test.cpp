/*
 * Checks where the answer engine and the query embedder look for model folders, in which order,
 * and what makes a folder acceptable. The path tests run in a temporary home with the environment
 * variables set, so the expected lists do not depend on the machine. The acceptance tests build
 * small folders from tables of cases and ask for a yes or no. No model is loaded; placeholder
 * files are enough because names and config.json decide.
 */
#include "ovrane/model/on_device_answer_engine.h"
#include "ovrane/model/query_embedder.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace ovrane::model {
namespace {

namespace fs = std::filesystem;
using engine::ModelTier;
using ovrane::testing::ScopedEnv;
using ovrane::testing::TempDir;

// Members are initialised in the order of declaration, so dir has to stay first: the variables
// below it take their values from its path. BGE_M3 is unset here so that a value from the
// developer's shell cannot add a candidate.
struct Home {
    TempDir dir;
    ScopedEnv home{"HOME", dir.path().string()};
    ScopedEnv data{"OVRANE_DATA_DIR", (dir.path() / "data").string()};
    ScopedEnv bge{"BGE_M3", std::nullopt};
    std::string at(const std::string& relative) const { return (dir.path() / relative).string(); }
};

TEST(ModelFolders, NamesRootsAndOrder) {
    Home home;
    EXPECT_EQ(OnDeviceAnswerEngine::folderNames(),
              (std::map<ModelTier, std::string>{{ModelTier::standard, "gemma-4-26b-a4b-it-4bit"},
                                                {ModelTier::light, "gemma-4-e4b-it-4bit"}}));
    EXPECT_EQ(OnDeviceAnswerEngine::downloadRoot(), home.at("data/models"));
    // The requested tier comes first in both roots, then the other tier in the same two roots. A
    // light request therefore prefers a light model in the second root to a standard one in the
    // first.
    EXPECT_EQ(OnDeviceAnswerEngine::defaultFolders(ModelTier::light),
              (std::vector<std::string>{home.at("data/models/gemma-4-e4b-it-4bit"),
                                        home.at("brindle-reel/models/gemma-4-e4b-it-4bit"),
                                        home.at("data/models/gemma-4-26b-a4b-it-4bit"),
                                        home.at("brindle-reel/models/gemma-4-26b-a4b-it-4bit")}));
    EXPECT_EQ(OnDeviceAnswerEngine::defaultFolders(ModelTier::standard).front(),
              home.at("data/models/gemma-4-26b-a4b-it-4bit"));
    // Without a tier the list is the one for the tier that forThisPC() picks when it is given no
    // value.
    EXPECT_EQ(OnDeviceAnswerEngine::defaultFolders(),
              OnDeviceAnswerEngine::defaultFolders(ModelTier::forThisPC(std::nullopt)));
    // Without OVRANE_DATA_DIR the data folder is the XDG one.
    ScopedEnv unset{"OVRANE_DATA_DIR", std::nullopt};
    // The XDG folder is shared by applications, so an OVRANE level is added below it;
    // OVRANE_DATA_DIR above is used as it stands, without that level.
    ScopedEnv xdg{"XDG_DATA_HOME", home.at("xdg")};
    EXPECT_EQ(OnDeviceAnswerEngine::downloadRoot(), home.at("xdg/OVRANE/models"));
}

TEST(ModelFolders, WhatMakesAModelFolder) {
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::string> files;
        bool model;
    };
    // Each name is also the case's folder below, so names must differ or the files of two cases
    // would mix.
    const Case cases[] = {
        {"config and weights", {"config.json", "model.safetensors"}, true},
        {"sharded weights", {"config.json", "model-00001-of-00002.safetensors"}, true},
        {"weights in .bin", {"config.json", "pytorch_model.bin"}, false},
        {"capital suffix", {"config.json", "model.SAFETENSORS"}, false},
        {"no config", {"model.safetensors"}, false},
        {"weights only one level down", {"config.json", "sub/model.safetensors"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir.path() / c.name;
        fs::create_directories(folder);
        // The name may hold a subfolder, as in sub/model.safetensors, so this relies on write()
        // making the parent folders. Every file gets the same two characters, which shows that the
        // weights are not parsed here.
        for (const auto& f : c.files) dir.write((fs::path(c.name) / f).string(), "{}");
        EXPECT_EQ(OnDeviceAnswerEngine::isModelFolder(folder.string()), c.model);
    }
    // A path that does not exist gives a plain false, not an exception.
    EXPECT_FALSE(OnDeviceAnswerEngine::isModelFolder((dir.path() / "nowhere").string()));
}

TEST(ModelFolders, WhichModelsReadAWorkspace) {
    // A model with e4b or e2b in its folder name, in either case, does not read a workspace. The
    // trailing slash and "/." rows matter because the last component of such a path is empty or a
    // dot in std::filesystem, so the name has to be found before it.
    const std::pair<const char*, bool> cases[] = {
        {"/m/gemma-4-26b-a4b-it-4bit", true},
        {"/m/gemma-4-e4b-it-4bit", false},
        {"/m/GEMMA-4-E4B-IT-4BIT", false},
        {"/m/some-e2b-model", false},
        {"/e4b/gemma-4-26b-a4b-it-4bit", true},  // only the folder's own name counts
        // A folder path as a file dialog or a user may write it.
        {"/m/gemma-4-e4b-it-4bit/", false},
        {"/m/gemma-4-e4b-it-4bit//", false},
        {"/m/gemma-4-e4b-it-4bit/.", false},
        {"gemma-4-e4b-it-4bit/", false},
        {"/e4b/gemma-4-26b-a4b-it-4bit/", true},
    };
    for (const auto& [path, reads] : cases) EXPECT_EQ(OnDeviceAnswerEngine::readsWorkspace(path), reads) << path;
}

TEST(EmbedderFolders, CandidatesAndResolution) {
    Home home;
    EXPECT_EQ(QueryEmbedder::defaultFolders(),
              (std::vector<std::string>{home.at("data/models/bge-m3-mlx-fp16"), home.at("ovrane-chat/models/bge-m3")}));
    {
        ScopedEnv empty{"BGE_M3", ""};
        // An empty variable must not become a candidate, which would make three.
        EXPECT_EQ(QueryEmbedder::defaultFolders().size(), 2u);
    }
    ScopedEnv set{"BGE_M3", home.at("mine")};
    EXPECT_EQ(QueryEmbedder::defaultFolders().front(), home.at("mine"));
    // None of the three candidates exists yet, so there is nothing to resolve even though BGE_M3
    // is set.
    EXPECT_EQ(QueryEmbedder::resolvedFolder(), std::nullopt);

    // The second candidate qualifies, then the first as well.
    home.dir.write("ovrane-chat/models/bge-m3/config.json", R"({"model_type": "xlm-roberta"})");
    home.dir.write("ovrane-chat/models/bge-m3/model.safetensors", "");
    EXPECT_EQ(QueryEmbedder::resolvedFolder(), fs::path(home.at("ovrane-chat/models/bge-m3")));
    home.dir.write("mine/config.json", R"({"model_type": "xlm-roberta", "hidden_size": 8})");
    home.dir.write("mine/w.safetensors", "");
    // Both folders qualify now and the earlier candidate wins, so the result moves from the second
    // to the first.
    EXPECT_EQ(QueryEmbedder::resolvedFolder(), fs::path(home.at("mine")));
}

TEST(EmbedderFolders, WhatMakesAnEmbedderFolder) {
    TempDir dir;
    struct Case {
        const char* name;
        // No value means that config.json is not written at all, unlike a file with unusable
        // content.
        std::optional<std::string> config;
        bool weights;
        bool embedder;
    };
    const Case cases[] = {
        {"xlm-roberta", R"({"model_type": "xlm-roberta"})", true, true},
        {"another type", R"({"model_type": "bert"})", true, false},
        {"type in capitals", R"({"model_type": "XLM-RoBERTa"})", true, false},
        {"type not a string", R"({"model_type": 1})", true, false},
        {"no type", R"({"hidden_size": 8})", true, false},
        {"top level a list", R"(["xlm-roberta"])", true, false},
        {"not JSON", "model_type: xlm-roberta", true, false},
        {"no weights", R"({"model_type": "xlm-roberta"})", false, false},
        {"no config", std::nullopt, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.config) dir.write(std::string(c.name) + "/config.json", *c.config);
        // An empty file is enough, since only the suffix of its name is looked at.
        if (c.weights) dir.write(std::string(c.name) + "/model.safetensors", "");
        fs::create_directories(dir.path() / c.name);
        EXPECT_EQ(QueryEmbedder::isEmbedderFolder((dir.path() / c.name).string()), c.embedder);
    }
}

}  // namespace
}  // namespace ovrane::model
