// The reader's values as JSON, in the shape the probe's yaml.load and
// codeAnswer operations answer with and the code-answer corpus stores its
// expected views in: pair order and scalar kinds kept.
#pragma once

#include "ovrane/verify/code_answer.h"
#include "ovrane/verify/mini_yaml.h"
#include "ovrane/verify/yaml_value.h"

#include <nlohmann/json.hpp>

namespace ovrane::verify::test {

inline nlohmann::json treeJson(const YAMLValue& v) {
    using nlohmann::json;
    switch (v.kind()) {
        case YAMLValue::Kind::map: {
            json pairs = json::array();
            for (const auto& [key, value] : *v.pairs()) pairs.push_back(json::array({key, treeJson(value)}));
            return json{{"map", pairs}};
        }
        case YAMLValue::Kind::list: {
            json items = json::array();
            for (const auto& item : *v.items()) items.push_back(treeJson(item));
            return json{{"list", items}};
        }
        case YAMLValue::Kind::string: return json{{"string", *v.scalarText()}};
        case YAMLValue::Kind::other: return json{{"other", *v.scalarText()}};
        case YAMLValue::Kind::date: return json{{"date", *v.scalarText()}};
        case YAMLValue::Kind::null: return nullptr;
    }
    return nullptr;
}

// What yaml.load answers: {"value": tree}, or null when the text does not load.
inline nlohmann::json loadJson(std::string_view text) {
    auto v = MiniYAML::load(text);
    return v ? nlohmann::json{{"value", treeJson(*v)}} : nlohmann::json(nullptr);
}

// Every view of one answer.
inline nlohmann::json codeAnswerJson(const CodeAnswer& a) {
    using nlohmann::json;
    // A view's document is the body's own when that reads as a mapping, else an
    // empty mapping.
    auto docJson = [](const std::string& body) {
        json loaded = loadJson(body);
        if (loaded.is_object() && loaded["value"].contains("map")) return loaded["value"];
        return json{{"map", json::array()}};
    };
    json blocks = json::array();
    for (const auto& b : a.blocks()) blocks.push_back(json{{"lang", b.lang}, {"body", b.body}});
    json cicdBlocks = json::array();
    for (const auto& b : a.cicdBlocks()) cicdBlocks.push_back(json{{"lang", b.lang}, {"body", b.body}, {"path", b.path}});
    json aws = json::array();
    for (const auto& c : a.aws()) aws.push_back(json{{"service", c.service}, {"op", c.op}, {"argv", c.argv}});
    json workflows = json::array();
    for (const auto& w : a.workflows())
        workflows.push_back(json{{"path", w.path},
                                 {"file", w.file},
                                 {"text", w.text},
                                 {"doc", docJson(w.text)},
                                 {"runScripts", CodeAnswer::runScripts(w.doc)}});
    json composeFiles = json::array();
    for (const auto& c : a.composeFiles())
        composeFiles.push_back(json{{"path", c.path}, {"text", c.text}, {"doc", docJson(c.text)}, {"needs", c.needs()}});
    auto firstJSON = a.firstJSON();
    return json{{"blocks", blocks},
                {"hclBlocks", a.hclBlocks()},
                {"hcl", a.hcl()},
                {"yamlBlocks", a.yamlBlocks()},
                {"yamlText", a.yamlText()},
                {"shBlocks", a.shBlocks()},
                {"sh", a.sh()},
                {"firstJSON", firstJSON ? json(*firstJSON) : json(nullptr)},
                {"commands", a.commands()},
                {"aws", aws},
                {"cicdBlocks", cicdBlocks},
                {"workflows", workflows},
                {"composeFiles", composeFiles},
                {"dockerfiles", a.dockerfiles()},
                {"cicdCommands", a.cicdCommands()}};
}

}  // namespace ovrane::verify::test
