// Probe operations of the YAML subset reader.
#include "probe.h"

#include "verify_json.h"

namespace ovrane::probe {
namespace {

const Registrar yamlOps[] = {
    {"yaml.load", [](const json& r) -> json { return verify::test::loadJson(field<std::string>(r, "text")); }},
    {"yaml.resolvePlain",
     [](const json& r) -> json {
         return verify::test::treeJson(verify::MiniYAML::resolvePlain(field<std::string>(r, "text")));
     }},
};

}  // namespace
}  // namespace ovrane::probe
