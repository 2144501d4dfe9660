// Probe operation of the code blocks of an answer: every view of one answer, in
// the shape the code-answer corpus of the verify tests is written in.
#include "probe.h"

#include "verify_json.h"

namespace ovrane::probe {
namespace {

const Registrar codeAnswerOps[] = {
    {"codeAnswer",
     [](const json& r) -> json {
         return verify::test::codeAnswerJson(verify::CodeAnswer(field<std::string>(r, "text")));
     }},
};

}  // namespace
}  // namespace ovrane::probe
