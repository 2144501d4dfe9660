// Tool catalog decoding, lookups and licence equality.
#include "ovrane/checks/tool_catalog.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <unordered_set>

namespace ovrane::checks {
namespace {

using nlohmann::json;

// Parsed anew on each call, so a test can spoil its copy freely. The spoiling rows rely on the
// positions here: the first tool has one file with three install steps, and the third step is the
// link. Unknown keys, a null beside an absent member and a repeated tool name are there on
// purpose.
json catalogJson() {
    return json::parse(R"({
      "version": "1", "base": "https://example.invalid/t", "extra": true,
      "tools": [
        {"name": "hadolint", "version": "2.12.0", "bytes": 100, "ignored": 1,
         "files": [{"path": "h/hadolint", "bytes": 100, "sha256": "AB", "unpack": "none",
                    "install": [{"to": "bin/hadolint"}, {"from": null, "link": null, "to": "bin/h2"},
                                {"link": "hadolint", "to": "bin/h3"}]}],
         "licenses": [{"name": "hadolint", "license": "GPL-3.0", "source": "https://example.invalid/s", "x": 1}]},
        {"name": "kubeconform", "version": "0.6", "bytes": 5, "files": [], "licenses": null},
        {"name": "hadolint", "version": "9", "bytes": 1, "files": [], "licenses": []}
      ]})");
}

TEST(ToolCatalog, DecodesWithOptionalMembers) {
    auto c = ToolCatalog::parse(catalogJson().dump());
    ASSERT_EQ(c.tools.size(), 3u);
    const auto& steps = c.tools[0].files[0].install;
    // The first step leaves `from` and `link` out and the second has null for both; the two forms
    // must read alike.
    EXPECT_EQ(steps[0], (ToolCatalog::Step{std::nullopt, std::nullopt, "bin/hadolint"}));
    EXPECT_EQ(steps[1], (ToolCatalog::Step{std::nullopt, std::nullopt, "bin/h2"}));
    EXPECT_EQ(steps[2].link, "hadolint");
    // The name is the last component of the path, here of "h/hadolint".
    EXPECT_EQ(c.tools[0].files[0].name(), "hadolint");
    // A null list and an empty list stay different: the one means no value, the other a list with
    // nothing in it.
    EXPECT_EQ(c.tools[1].licenses, std::nullopt);
    EXPECT_EQ(c.tools[2].licenses, std::vector<ToolCatalog::License>{});
    // Lookups: exact name, first of duplicates.
    EXPECT_EQ(c.tool("hadolint")->version, "2.12.0");
    EXPECT_EQ(c.tool("Hadolint"), std::nullopt);
    EXPECT_EQ(ToolCatalog{}.tool("hadolint"), std::nullopt);
    // Writing back leaves absent members out and reads back equal.
    auto again = ToolCatalog::parse(c.encode());
    EXPECT_EQ(again, c);
    // The second tool's licences were null in the input. They are written as an absent key, not as
    // null, which still reads back equal because both forms decode to none.
    EXPECT_FALSE(json::parse(c.encode())["tools"][1].contains("licenses"));
    EXPECT_FALSE(json::parse(c.encode())["tools"][0]["files"][0]["install"][0].contains("from"));
}

TEST(ToolCatalog, UnusableCatalogs) {
    struct Case {
        const char* name;
        // Changes one thing in a catalog that otherwise reads, so the refusal can be traced to
        // that change.
        std::function<void(json&)> spoil;
    } cases[] = {
        {"no tools", [](json& j) { j.erase("tools"); }},
        {"base null", [](json& j) { j["base"] = nullptr; }},
        {"tool without bytes", [](json& j) { j["tools"][0].erase("bytes"); }},
        {"bytes as a string", [](json& j) { j["tools"][0]["files"][0]["bytes"] = "100"; }},
        {"bytes as a float", [](json& j) { j["tools"][0]["bytes"] = 1.5; }},
        {"file without install", [](json& j) { j["tools"][0]["files"][0].erase("install"); }},
        {"file without unpack", [](json& j) { j["tools"][0]["files"][0].erase("unpack"); }},
        {"step without to", [](json& j) { j["tools"][0]["files"][0]["install"][0].erase("to"); }},
        {"from a number", [](json& j) { j["tools"][0]["files"][0]["install"][0]["from"] = 1; }},
        {"licenses an object", [](json& j) { j["tools"][0]["licenses"] = json::object(); }},
        {"licence without source", [](json& j) { j["tools"][0]["licenses"][0].erase("source"); }},
        {"tools not a list", [](json& j) { j["tools"] = "x"; }},
    };
    for (const auto& c : cases) {
        // A fresh copy for each row; otherwise the damage of earlier rows would add up and hide a
        // row that no longer throws.
        json j = catalogJson();
        c.spoil(j);
        EXPECT_THROW(ToolCatalog::parse(j.dump()), ToolCatalog::Invalid) << c.name;
    }
    EXPECT_THROW(ToolCatalog::parse("{"), ToolCatalog::Invalid);
    // A hundred thousand open brackets must end in `Invalid` like other bad text, not in an
    // exhausted stack from following the nesting down.
    EXPECT_THROW(ToolCatalog::parse(std::string(100000, '[')), ToolCatalog::Invalid);
    // `load` throws for a missing file, whereas `bundled` answers with an optional. The next line
    // therefore also needs the program's own catalog to be found where the tests run.
    EXPECT_THROW(ToolCatalog::load("/nonexistent/ToolCatalog.json"), ToolCatalog::Invalid);
    EXPECT_TRUE(ToolCatalog::bundled().has_value());
}

// Paths are checked when the catalog is read, by the same rule as the content
// catalog's names: a file path whose last component is ".." (which the content
// catalog always refused as a name) no longer reads as a tool.
TEST(ToolCatalog, PathsThatLeaveTheToolsFolderAreRefusedWhenRead) {
    struct Case {
        const char* name;
        std::function<void(json&)> spoil;
        // A part of the error's text that must appear, so a row cannot pass because of some other
        // refusal.
        std::string says;
    } cases[] = {
        {"file name ..", [](json& j) { j["tools"][0]["files"][0]["path"] = "h/.."; }, "\"h/..\" leads out"},
        {"file name .", [](json& j) { j["tools"][0]["files"][0]["path"] = "."; }, "\".\" leads out"},
        {"no file name", [](json& j) { j["tools"][0]["files"][0]["path"] = "h/"; }, "\"h/\" leads out"},
        {"to with ..", [](json& j) { j["tools"][0]["files"][0]["install"][0]["to"] = "bin/../../x"; }, "leads out"},
        {"to absolute", [](json& j) { j["tools"][0]["files"][0]["install"][0]["to"] = "/usr/bin/x"; }, "leads out"},
        {"to empty", [](json& j) { j["tools"][0]["files"][0]["install"][0]["to"] = ""; }, "leads out"},
        {"from with ..", [](json& j) { j["tools"][0]["files"][0]["install"][0]["from"] = "../x"; }, "leads out"},
        {"link out", [](json& j) { j["tools"][0]["files"][0]["install"][2]["link"] = "../../x"; }, "leads out"},
        {"link absolute", [](json& j) { j["tools"][0]["files"][0]["install"][2]["link"] = "/bin/sh"; }, "leads out"},
        {"link through a name", [](json& j) { j["tools"][0]["files"][0]["install"][2]["link"] = "h2/.."; }, "leads out"},
        {"two files of one name",
         [](json& j) {
             // The copy gets the path "other/hadolint" beside "h/hadolint". The paths differ but
             // both end in "hadolint", and it is this last component that must be unique within a
             // tool.
             j["tools"][0]["files"].push_back(j["tools"][0]["files"][0]);
             j["tools"][0]["files"][1]["path"] = "other/hadolint";
         },
         "two files are named \"hadolint\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json j = catalogJson();
        c.spoil(j);
        // Caught by hand, not with EXPECT_THROW, because the text of the error is examined too. An
        // exception of another type is not caught here and fails the test.
        try {
            ToolCatalog::parse(j.dump());
            ADD_FAILURE() << "read";
        } catch (const ToolCatalog::Invalid& e) {
            EXPECT_NE(e.description().find(c.says), std::string::npos) << e.description();
            // The rows spoil only the first tool, so the message has to open with that tool's
            // place in the catalog.
            EXPECT_TRUE(e.description().starts_with("catalog.tools[0]")) << e.description();
        }
    }
    // The same name in two tools, and a link to the tools folder itself, are fine.
    json j = catalogJson();
    // The second tool now holds a file of the same name as the first tool's, which shows that
    // names are compared within one tool only.
    j["tools"][1]["files"].push_back(j["tools"][0]["files"][0]);
    // A link is followed from the folder it lies in. For "bin/h3", ".." leads from "bin" to the
    // tools folder and stays inside; the refused "../../x" goes one folder further up and out.
    j["tools"][0]["files"][0]["install"][2]["link"] = "..";
    EXPECT_NO_THROW(ToolCatalog::parse(j.dump()));
}

// Two licences with the same name and terms still differ when their source differs. The set also
// needs the hash to agree with equality: if `a` and `c` hashed differently, `c` could be stored
// again and the size would be 3 instead of 2.
TEST(ToolCatalog, LicenceEqualityAndHash) {
    ToolCatalog::License a{"x", "MIT", "https://a"}, b{"x", "MIT", "https://b"}, c{"x", "MIT", "https://a"};
    EXPECT_EQ(a, c);
    EXPECT_NE(a, b);
    std::unordered_set<ToolCatalog::License> set{a, b, c};
    EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace ovrane::checks
