// Probe operation of the code blocks of an answer: every view of one answer.
#include "probe.h"

#ifdef HAVE_OvraneVerify

#include "ovrane/verify/code_answer.h"

namespace ovrane::probe {
namespace {

using verify::CodeAnswer;

// A document as the yaml.load operation writes it. The view's document is the
// body's own when that reads as a mapping, else an empty mapping.
json docJson(const std::string& body) {
    json loaded = operations().at("yaml.load")(json{{"text", body}});
    if (loaded.is_object() && loaded["value"].contains("map")) return loaded["value"];
    return json{{"map", json::array()}};
}

json codeAnswerJson(const CodeAnswer& a) {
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

const Registrar codeAnswerOps[] = {
    {"codeAnswer", [](const json& r) -> json { return codeAnswerJson(CodeAnswer(field<std::string>(r, "text"))); }},
};

}  // namespace
}  // namespace ovrane::probe

#endif
