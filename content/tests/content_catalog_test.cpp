// Catalog decoding, pack lookups, the choice of needed packs and the byte
// accounting over a data folder built by each test.
#include "ovrane/content/content_catalog.h"
#include "ovrane/content/content_install_error.h"
#include "ovrane/content/content_installer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test_support.h"

namespace ovrane::content {
namespace {

using nlohmann::json;
using ovrane::testing::ScopedEnv;
using ovrane::testing::TempDir;

// The digest is 64 letters "a", the length of a SHA-256 in hex. It is not computed from content,
// so files written by these tests need only the right sizes.
json fileJson(std::string name, std::int64_t bytes) {
    return {{"name", std::move(name)}, {"bytes", bytes}, {"sha256", std::string(64, 'a')}};
}

// An empty `folder` argument is replaced by the id plus "-folder", so a test that wants an empty
// folder has to set it on the finished JSON. Without a tier the key is left out, not written as
// null.
json packJson(std::string id, std::string kind, std::optional<std::string> tier = std::nullopt,
              std::string folder = "") {
    // The pack's 300 must stay the sum of its files, 100 + 200. Decoding refuses a pack whose
    // total differs, so change these numbers together.
    json p = {{"id", id},           {"kind", kind},        {"title", id + " title"},
              {"folder", folder.empty() ? id + "-folder" : folder},
              {"path", "packs/" + id}, {"revision", "r1"},  {"source", "src"},
              {"license", "MIT"},     {"bytes", 300},       {"files", {fileJson("a.bin", 100), fileJson("b.bin", 200)}}};
    if (tier) p["tier"] = *tier;
    return p;
}

// Inner lists that start with a string make nlohmann build an object here. `packs` has to be an
// array already, because the tests index into it by position.
json catalogJson(json packs) { return {{"version", "1"}, {"base", "https://example.invalid/c/"}, {"packs", packs}}; }

TEST(ContentCatalog, DecodesAndRoundTrips) {
    json j = catalogJson({packJson("std", "model", "standard"), packJson("emb", "embedder")});
    // Unknown keys, here at the top level and below inside a file entry, must be ignored and not
    // make the catalog invalid.
    j["extra"] = {1, 2};
    // An explicit null tier has to read the same as a missing key.
    j["packs"][1]["tier"] = nullptr;
    j["packs"][0]["files"][0]["ignored"] = true;
    auto c = ContentCatalog::parse(j.dump());
    ASSERT_EQ(c.packs.size(), 2u);
    EXPECT_EQ(c.base, "https://example.invalid/c/");
    EXPECT_EQ(c.packs[0].tier, "standard");
    EXPECT_EQ(c.packs[1].tier, std::nullopt);
    EXPECT_EQ(c.packs[0].files[1], (ContentCatalog::File{"b.bin", 200, std::string(64, 'a')}));
    // Encoding writes the same keys (no tier when there is none) and decodes back equal.
    auto again = ContentCatalog::parse(c.encode());
    EXPECT_EQ(again, c);
    // Equality alone would not catch a tier written as null, since null decodes to no tier too.
    // Looking at the encoded key does.
    EXPECT_EQ(json::parse(c.encode())["packs"][1].contains("tier"), false);
}

TEST(ContentCatalog, UnusableCatalogs) {
    struct Case {
        const char* name;
        // Changes a valid one-pack catalog in place, so that a refusal can be traced to the named
        // defect.
        std::function<void(json&)> spoil;
    } cases[] = {
        {"missing version", [](json& j) { j.erase("version"); }},
        {"missing packs", [](json& j) { j.erase("packs"); }},
        {"base not a string", [](json& j) { j["base"] = 5; }},
        {"packs not a list", [](json& j) { j["packs"] = json::object(); }},
        {"pack missing license", [](json& j) { j["packs"][0].erase("license"); }},
        {"pack missing files", [](json& j) { j["packs"][0].erase("files"); }},
        {"tier a number", [](json& j) { j["packs"][0]["tier"] = 1; }},
        {"file missing sha256", [](json& j) { j["packs"][0]["files"][0].erase("sha256"); }},
        {"bytes a float", [](json& j) { j["packs"][0]["files"][0]["bytes"] = 100.0; }},
        {"bytes a string", [](json& j) { j["packs"][0]["files"][0]["bytes"] = "100"; }},
        {"bytes negative", [](json& j) {
             // The pack total is moved to 100 to match -100 + 200. The sum check then passes, and
             // the refusal has to come from the negative size itself.
             j["packs"][0]["files"][0]["bytes"] = -100;
             j["packs"][0]["bytes"] = 100;
         }},
        {"bytes past 64 bits", [](json& j) { j["packs"][0]["bytes"] = 18446744073709551615ull; }},
        {"pack total not the files' sum", [](json& j) { j["packs"][0]["bytes"] = 301; }},
        {"files' sum overflows", [](json& j) {
             // INT64_MAX + 1 does not fit a signed 64-bit total, and signed overflow is undefined
             // in C++. The overflow has to be noticed before the addition, not by comparing the
             // result with the pack's total.
             j["packs"][0]["files"][0]["bytes"] = INT64_MAX;
             j["packs"][0]["files"][1]["bytes"] = 1;
         }},
        {"file name empty", [](json& j) { j["packs"][0]["files"][0]["name"] = ""; }},
        {"file name ..", [](json& j) { j["packs"][0]["files"][0]["name"] = ".."; }},
        {"file name with a slash", [](json& j) { j["packs"][0]["files"][0]["name"] = "sub/a.bin"; }},
        {"file name with NUL", [](json& j) { j["packs"][0]["files"][0]["name"] = std::string("a\0b", 3); }},
        {"folder empty", [](json& j) { j["packs"][0]["folder"] = ""; }},
        {"folder ..", [](json& j) { j["packs"][0]["folder"] = ".."; }},
        {"folder .", [](json& j) { j["packs"][0]["folder"] = "."; }},
        {"folder absolute", [](json& j) { j["packs"][0]["folder"] = "/tmp/x"; }},
        {"id with a slash", [](json& j) { j["packs"][0]["id"] = "../x"; }},
        {"revision empty", [](json& j) { j["packs"][0]["revision"] = ""; }},
        {"revision ..", [](json& j) { j["packs"][0]["revision"] = ".."; }},
    };
    for (const auto& c : cases) {
        // Built anew for each case so that one defect does not carry over into the next.
        json j = catalogJson({packJson("std", "model", "standard")});
        c.spoil(j);
        // The same text goes through both entry points: `parse` reports a bad catalog by throwing
        // `Invalid`, `decode` by returning nothing.
        EXPECT_THROW(ContentCatalog::parse(j.dump()), ContentCatalog::Invalid) << c.name;
        EXPECT_EQ(ContentCatalog::decode(j.dump()), std::nullopt) << c.name;
    }
    // Raw texts that are not a catalog object: empty, the wrong top-level type, cut short, a byte
    // that is not valid UTF-8, and 100,000 nested brackets. The last one must be refused without
    // exhausting the stack.
    for (std::string text : std::vector<std::string>{"", "[]", "{", "null", "{\"version\": \"\xff\"}", std::string(100000, '[')})
        EXPECT_EQ(ContentCatalog::decode(text), std::nullopt) << text.substr(0, 20);

    // The knowledge pack's folder is never used, so it is not checked.
    json k = catalogJson({packJson("kb", "knowledge", std::nullopt, "")});
    // Set after building, because `packJson` would turn an empty argument into "kb-folder".
    k["packs"][0]["folder"] = "";
    EXPECT_TRUE(ContentCatalog::decode(k.dump()).has_value());
}

TEST(ContentCatalog, LookupsTakeTheFirstExactMatch) {
    auto c = ContentCatalog::parse(catalogJson({packJson("untiered", "model"), packJson("kb", "knowledge"),
                                                packJson("light1", "model", "light"),
                                                packJson("light2", "model", "light"), packJson("emb", "Embedder"),
                                                packJson("emb2", "embedder"), packJson("kb2", "knowledge")})
                                         .dump());
    // "light1" and "light2" both match, and catalog order decides.
    EXPECT_EQ(c.modelPack("light")->id, "light1");
    EXPECT_EQ(c.modelPack("standard"), std::nullopt);  // the untiered model is never chosen
    EXPECT_EQ(c.modelPack("Light"), std::nullopt);
    // "emb" comes earlier, but its kind is "Embedder" with a capital letter, so the exact
    // comparison passes over it.
    EXPECT_EQ(c.embedderPack()->id, "emb2");
    EXPECT_EQ(c.knowledgePack()->id, "kb");
}

TEST(ContentCatalog, ShippedCatalogLoads) { EXPECT_TRUE(ContentCatalog::main().has_value()); }

// A data folder with packs in given places, and stand-in folder tests.
class Accounting : public ::testing::Test {
protected:
    // Must stay declared before `dataDir`, whose initializer reads its path. Members are built in
    // declaration order.
    TempDir data;
    ScopedEnv dataDir{"OVRANE_DATA_DIR", data.path().string()};
    // The tests address these packs by position: 0 is "std", 1 "light", 2 "emb" and 3 "kb".
    // Reordering them changes what `pack(i)` means.
    ContentCatalog catalog = ContentCatalog::parse(
        catalogJson({packJson("std", "model", "standard", "gemma-std"), packJson("light", "model", "light", "gemma-l"),
                     packJson("emb", "embedder", std::nullopt, "bge-m3-mlx-fp16"), packJson("kb", "knowledge")})
            .dump());
    const ContentCatalog::Pack& pack(std::size_t i) const { return catalog.packs[i]; }
    // The content is filler that does not match the catalog's digests. Packs still count as
    // installed below, so that decision rests on file names and sizes, not on hashing.
    void put(const std::string& relative, std::size_t size) { data.write(relative, std::string(size, 'x')); }
};

TEST_F(Accounting, InstalledAndMissingBytes) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::size_t>> files;
        bool installed;
        // Bytes still to download out of 300. A staged file or a part reduces this by its size, up
        // to the file's full size: a 150-byte part of b.bin leaves 150, and a 500-byte staged
        // a.bin counts as 100 and leaves 200. When both exist for one file, the staged one counts:
        // 300 - 40 = 260, not 210.
        std::int64_t missing;
    } cases[] = {
        {"nothing", {}, false, 300},
        {"final folder complete", {{"models/gemma-std/a.bin", 100}, {"models/gemma-std/b.bin", 200}}, true, 0},
        {"final complete, staging leftovers",
         {{"models/gemma-std/a.bin", 100}, {"models/gemma-std/b.bin", 200}, {".downloads/std-r1/a.bin.part", 3}},
         true, 0},
        {"final folder partial does not count", {{"models/gemma-std/a.bin", 100}}, false, 300},
        {"final folder wrong size", {{"models/gemma-std/a.bin", 100}, {"models/gemma-std/b.bin", 201}}, false, 300},
        {"staged file", {{".downloads/std-r1/a.bin", 100}}, false, 200},
        {"part file", {{".downloads/std-r1/b.bin.part", 150}}, false, 150},
        {"staged wins over its part", {{".downloads/std-r1/a.bin", 40}, {".downloads/std-r1/a.bin.part", 90}}, false,
         260},
        {"staged larger than its size counts as complete", {{".downloads/std-r1/a.bin", 500}}, false, 200},
        {"other revision's staging ignored", {{".downloads/std-r0/a.bin", 100}}, false, 300},
    };
    for (const auto& c : cases) {
        // Emptied before each case, since leftover files would change the byte counts.
        std::filesystem::remove_all(data.path());
        std::filesystem::create_directories(data.path());
        for (const auto& [path, size] : c.files) put(path, size);
        EXPECT_EQ(ContentInstaller::isInstalled(pack(0), data.path()), c.installed) << c.name;
        EXPECT_EQ(ContentInstaller::missingBytes(pack(0), data.path()), c.missing) << c.name;
    }
    // The knowledge pack lives in "knowledge", whatever its folder says.
    put("knowledge/a.bin", 100);
    put("knowledge/b.bin", 200);
    EXPECT_TRUE(ContentInstaller::isInstalled(pack(3), data.path()));

    put(".downloads/emb-r1/a.bin.part", 60);
    // No folder is passed, so the data folder comes from the environment. "std" has only staging
    // of another revision left from the last case and needs all 300, "emb" has 60 of its 300, and
    // "kb" is installed.
    EXPECT_EQ(ContentInstaller::remainingBytes({pack(0), pack(2), pack(3)}), 300 + 240 + 0);
    // Hides the fixture's data folder and the other variables for the rest of the test.
    ScopedEnv noData{"OVRANE_DATA_DIR", std::nullopt}, noHome{"HOME", std::nullopt},
        noXdg{"XDG_DATA_HOME", std::nullopt};
    // Checked first because a root may still be found without these variables. With no root
    // nothing can count as present, so the three packs need 3 × 300 = 900.
    if (!ContentInstaller::root()) {
        EXPECT_EQ(ContentInstaller::remainingBytes({pack(0), pack(2), pack(3)}), 900);
    }
}

TEST_F(Accounting, PacksNeeded) {
    struct Case {
        const char* name;
        bool model, embedder, knowledge;  // what the folder tests find
        std::string tier;
        std::vector<std::string> installed;  // packs complete in their final folders
        std::vector<std::string> expected;
    } cases[] = {
        {"nothing present", false, false, false, "standard", {}, {"std", "emb", "kb"}},
        {"light tier", false, false, false, "light", {}, {"light", "emb", "kb"}},
        {"unknown tier", false, false, false, "huge", {}, {"emb", "kb"}},
        {"only knowledge missing", true, true, false, "standard", {}, {"kb"}},
        {"everything present", true, true, true, "standard", {}, {}},
        // The setting names another folder that is no model folder, but the pack
        // is complete in the data folder: it is not downloaded again.
        {"installed pack behind a bad setting", false, true, true, "standard", {"std"}, {}},
        {"installed knowledge behind a bad setting", true, true, false, "standard", {"kb"}, {}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(data.path());
        std::filesystem::create_directories(data.path());
        // Writes each listed pack at its catalog sizes into the folder the installer itself names,
        // so the test does not repeat the placement rule. `put` takes paths relative to the data
        // folder, hence the conversion.
        for (const auto& id : c.installed)
            for (const auto& p : catalog.packs)
                if (p.id == id)
                    for (const auto& f : p.files)
                        put((ContentInstaller::finalFolder(p, data.path()) / f.name).lexically_relative(data.path()),
                            static_cast<std::size_t>(f.bytes));
        // Sentinels that show whether the folder tests ran at all, and with which setting.
        std::string seenModel = "unset", seenKnowledge = "unset";
        ContentInstaller::Environment env;
        // The lambdas capture locals of this iteration by reference, so the installer must not
        // outlive it.
        env.modelFolderResolves = [&](const std::string& s) {
            seenModel = s;
            return c.model;
        };
        env.embedderResolves = [&] { return c.embedder; };
        env.knowledgeFolderResolves = [&](const std::string& s) {
            seenKnowledge = s;
            return c.knowledge;
        };
        ContentInstaller installer(catalog, env);
        std::vector<std::string> ids;
        for (const auto& p : installer.packsNeeded(c.tier, "/my/model", "/my/kb")) ids.push_back(p.id);
        // Compared as an ordered list: model, then embedder, then knowledge.
        EXPECT_EQ(ids, c.expected) << c.name;
        // Holds in every case, even for the unknown tier or an installed pack. `packsNeeded`
        // therefore has to consult the folder tests before it settles on a shortcut, and pass the
        // settings on unchanged.
        EXPECT_EQ(seenModel, "/my/model");
        EXPECT_EQ(seenKnowledge, "/my/kb");
    }
    // Without a catalog there is nothing to choose from, so the answer is an empty list, not an
    // error.
    ContentInstaller none(std::nullopt, ContentInstaller::Environment{});
    EXPECT_TRUE(none.packsNeeded("standard", "", "").empty());
    // Folder tests left empty find nothing: every pack not installed is needed.
    std::filesystem::remove_all(data.path());
    // Calling an empty `std::function` throws, so the installer has to check for one before the
    // call. The data folder is also gone here, which must read as nothing installed.
    ContentInstaller blind(catalog, ContentInstaller::Environment{});
    // Three of the four packs: the tier selects "std", so "light" is left out.
    EXPECT_EQ(blind.packsNeeded("standard", "", "").size(), 3u);
}

TEST(ContentInstallError, Texts) {
    // Sizes in the space message are rounded to one decimal, so 2.04999 shows as 2.0 and 0.05 as
    // 0.1.
    struct Case {
        ContentInstallError error;
        const char* text;
    } cases[] = {
        {ContentInstallError::notEnoughSpace(14.0, 13.5), "여유 공간이 부족해요. 14.0 GB가 필요한데 13.5 GB 남았어요."},
        {ContentInstallError::notEnoughSpace(2.04999, 0.05), "여유 공간이 부족해요. 2.0 GB가 필요한데 0.1 GB 남았어요."},
        {ContentInstallError::http(404), "내려받지 못했어요(서버 응답 404). 잠시 뒤 다시 시도해 주세요."},
        {ContentInstallError::network("timed out"),
         "내려받다가 끊겼어요. 다시 누르면 받은 데부터 이어서 받아요. (timed out)"},
        {ContentInstallError::size("a.bin"), "받은 파일이 원본과 달라서 쓰지 않았어요(a.bin). 다시 시도해 주세요."},
        {ContentInstallError::checksum("a.bin"), "받은 파일이 원본과 달라서 쓰지 않았어요(a.bin). 다시 시도해 주세요."},
        {ContentInstallError::noFolder(), "OVRANE 폴더를 만들지 못했어요."},
        {ContentInstallError::slow(),
         "내려받는 속도가 너무 느려서 멈췄어요. 받은 데까지는 남아 있어요. 나중에 다시 누르면 이어서 받아요."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.description(), c.text);
    EXPECT_EQ(ContentInstallError::http(404), ContentInstallError::http(404));
    // Equality includes the carried value, here the status code, and not just the kind of error.
    EXPECT_FALSE(ContentInstallError::http(404) == ContentInstallError::http(500));
    // These two kinds show the user the same text but must stay distinct, so equality cannot be a
    // comparison of descriptions.
    EXPECT_FALSE(ContentInstallError::size("a") == ContentInstallError::checksum("a"));
}

}  // namespace
}  // namespace ovrane::content
