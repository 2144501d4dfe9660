// Probe operations of the YAML subset reader.
#ifdef HAVE_OvraneVerify
#include "probe.h"

#include "ovrane/verify/mini_yaml.h"

namespace ovrane::probe {
namespace {

using verify::YAMLValue;

// A tree as JSON that keeps pair order and scalar kinds.
json treeJson(const YAMLValue& v) {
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

const Registrar yamlOps[] = {
    {"yaml.load",
     [](const json& r) -> json {
         auto v = verify::MiniYAML::load(field<std::string>(r, "text"));
         return v ? json{{"value", treeJson(*v)}} : json(nullptr);
     }},
    {"yaml.resolvePlain",
     [](const json& r) -> json { return treeJson(verify::MiniYAML::resolvePlain(field<std::string>(r, "text"))); }},
};

}  // namespace
}  // namespace ovrane::probe
#endif
