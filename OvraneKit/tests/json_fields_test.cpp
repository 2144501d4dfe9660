// Typed fields of shipped JSON documents: each failure is the document's own
// error and says where it is; the nesting bound holds before anything is built.
#include "ovrane/kit/text/json_fields.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace ovrane {
namespace {

// A type of its own proves who threw: an exception of the JSON library itself would pass the catch
// below and fail the test.
struct Invalid : std::runtime_error {
    using std::runtime_error::runtime_error;
};
using Fields = text::JsonFields<Invalid>;
using json = nlohmann::json;

TEST(JsonFields, ReadsFieldsAndSaysWhereTheyAreWrong) {
    // "bytes" is the largest signed 64-bit value and "big" is one more, which the library can
    // still hold as unsigned; the integer reader has to refuse it rather than wrap it to a
    // negative number.
    const json doc = json::parse(R"({"name": "tool", "bytes": 9223372036854775807, "big": 9223372036854775808,
                                     "neg": -3, "half": 1.5, "files": [], "none": null, "n": 3})");
    EXPECT_EQ(Fields::text(doc, "name", "catalog"), "tool");
    EXPECT_EQ(Fields::integer(doc, "bytes", "catalog"), INT64_MAX);
    EXPECT_EQ(Fields::integer(doc, "neg", "catalog"), -3);
    EXPECT_TRUE(Fields::list(doc, "files", "catalog").empty());
    // An explicit null and an absent key read alike, but a value of another type is still an
    // error.
    EXPECT_EQ(Fields::optionalText(doc, "none", "catalog"), std::nullopt);
    EXPECT_EQ(Fields::optionalText(doc, "absent", "catalog"), std::nullopt);

    // The last argument of a reader is the place of the object in the document and comes first in
    // the message. The run of 100,000 brackets is also unclosed, and must be reported for its
    // depth, not its syntax.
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
            // Only the beginning is compared, since "not JSON: " is followed by detail that this
            // test does not pin.
            EXPECT_TRUE(std::string(e.what()).starts_with(c.message)) << e.what();
        }
    }
}

// The depth bound allows exactly `maxDepth` containers around a value, and the
// reading stays linear: a weights header of 80,000 tensors, a tokenizer
// configuration of 80,000 added tokens and a catalog of a million entries are
// each read whole (at a quadratic cost they took minutes).
TEST(JsonFields, BoundsTheDepthAndReadsLargeLegalFilesWhole) {
    const auto nested = [](int n, const std::string& inner) {
        return std::string(n, '[') + inner + std::string(n, ']');
    };
    EXPECT_EQ(Fields::parse(nested(16, "1"), 16), json::parse(nested(16, "1")));
    // The seventeenth list is empty, so it counts as the value inside sixteen containers. With a 1
    // in it, as below, it is a container around a value and one too many.
    EXPECT_EQ(Fields::parse(nested(17, ""), 16), json::parse(nested(17, "")));
    EXPECT_EQ(Fields::parse(std::string(16, '[') + "{}" + std::string(16, ']'), 16).size(), 1u);
    // The last text is within the depth bound: it opens nine lists, closes eight and ends in x. It
    // shows that broken syntax raises the same error type as excess depth.
    for (const std::string& deep : {nested(17, "1"), nested(18, ""), nested(16, R"({"a": 1})"), nested(8, "[") + "x"}) {
        SCOPED_TRACE(deep);
        EXPECT_THROW(Fields::parse(deep, 16), Invalid);
    }

    std::string header = R"({"__metadata__": {"format": "pt"})";
    // Tensor i covers the bytes from 64i to 64i + 64: sixteen values of four bytes for a 4 by 4
    // shape.
    for (int i = 0; i < 80'000; ++i)
        header += ", \"model.layers." + std::to_string(i) + R"(.weight": {"dtype": "F32", "shape": [4, 4], "data_offsets": [)" +
                  std::to_string(i * 64) + ", " + std::to_string(i * 64 + 64) + "]}";
    header += "}";
    std::string tokens = R"({"added_tokens_decoder": {)";
    for (int i = 0; i < 80'000; ++i) {
        tokens += i ? ", \"" : "\"";
        tokens += std::to_string(i) + R"(": {"content": "<unused)" + std::to_string(i) +
                  R"(>", "lstrip": false, "normalized": false, "rstrip": false, "single_word": false, "special": true})";
    }
    tokens += "}}";
    std::string catalog = R"({"version": 1, "tools": [)";
    for (int i = 0; i < 1'000'000; ++i)
        catalog += (i ? R"(,{"name": "t)" : R"({"name": "t)") + std::to_string(i) + R"(", "bytes": 1})";
    catalog += "]}";
    // A plain parse of the same text is the reference, so an entry lost or altered by the bounded
    // reader shows as a difference. Pointers keep the large strings from being copied into the
    // list.
    for (const std::string* text : {&header, &tokens, &catalog}) {
        const json read = Fields::parse(*text, 16);
        EXPECT_EQ(read, json::parse(*text));
    }
    // The 80,000 tensors and the one "__metadata__" entry.
    EXPECT_EQ(Fields::parse(header, 16).size(), 80'001u);
    EXPECT_EQ(Fields::parse(catalog, 16)["tools"].size(), 1'000'000u);
}

}  // namespace
}  // namespace ovrane
