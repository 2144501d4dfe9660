// Typed fields of shipped JSON documents: each failure is the document's own
// error and says where it is; the nesting bound holds before anything is built.
#include "ovrane/kit/json_fields.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace ovrane {
namespace {

struct Invalid : std::runtime_error {
    using std::runtime_error::runtime_error;
};
using Fields = JsonFields<Invalid>;
using json = nlohmann::json;

TEST(JsonFields, ReadsFieldsAndSaysWhereTheyAreWrong) {
    const json doc = json::parse(R"({"name": "tool", "bytes": 9223372036854775807, "big": 9223372036854775808,
                                     "neg": -3, "half": 1.5, "files": [], "none": null, "n": 3})");
    EXPECT_EQ(Fields::text(doc, "name", "catalog"), "tool");
    EXPECT_EQ(Fields::integer(doc, "bytes", "catalog"), INT64_MAX);
    EXPECT_EQ(Fields::integer(doc, "neg", "catalog"), -3);
    EXPECT_TRUE(Fields::list(doc, "files", "catalog").empty());
    EXPECT_EQ(Fields::optionalText(doc, "none", "catalog"), std::nullopt);
    EXPECT_EQ(Fields::optionalText(doc, "absent", "catalog"), std::nullopt);

    struct Case {
        std::function<void()> read;
        const char* message;
    } cases[] = {
        {[&] { Fields::text(doc, "absent", "catalog.tools[2]"); }, "catalog.tools[2]: missing \"absent\""},
        {[&] { Fields::text(doc, "n", "catalog"); }, "catalog: \"n\" is not a string"},
        {[&] { Fields::optionalText(doc, "n", "catalog"); }, "catalog: \"n\" is not a string"},
        {[&] { Fields::integer(doc, "big", "catalog"); }, "catalog: \"big\" is not a 64-bit integer"},
        {[&] { Fields::integer(doc, "half", "catalog"); }, "catalog: \"half\" is not a 64-bit integer"},
        {[&] { Fields::list(doc, "name", "catalog"); }, "catalog: \"name\" is not a list"},
        {[&] { Fields::object(doc["files"], "catalog.files"); }, "catalog.files: not an object"},
        {[] { Fields::parse(std::string(100000, '['), 16); }, "nested too deeply"},
        {[] { Fields::parse("{", 16); }, "not JSON: "},
    };
    for (const auto& c : cases) {
        try {
            c.read();
            ADD_FAILURE() << "no failure: " << c.message;
        } catch (const Invalid& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with(c.message)) << e.what();
        }
    }
}

}  // namespace
}  // namespace ovrane
