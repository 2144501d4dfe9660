// Probe operations of the shell reader.
#include "probe.h"

#include "ovrane/verify/shell.h"

namespace ovrane::probe {
namespace {

namespace Shell = ovrane::verify::Shell;

// Each entry joins an operation name to a function from the request to its JSON answer.
const Registrar shellOps[] = {
    {"shell.lex",
     [](const json& r) -> json {
         try {
             // Both switches default to true, so a request with "text" alone lexes with
             // punctuation and comments on.
             return json{{"tokens", Shell::lex(field<std::string>(r, "text"), field<bool>(r, "punctuation", true),
                                               field<bool>(r, "comments", true))}};
         } catch (const Shell::LexError&) {
             // Text that cannot be lexed is a normal answer here, not a failed operation, so
             // callers can check for it. Other exceptions pass through.
             return json{{"lexError", true}};
         }
     }},
    {"shell.commands", [](const json& r) -> json { return Shell::commands(field<std::string>(r, "script")); }},
    {"shell.awsCommand",
     [](const json& r) -> json {
         // The service and operation are worked out by the AwsCommand constructor from the
         // argument list; the answer only reads its fields.
         Shell::AwsCommand c(field<std::vector<std::string>>(r, "argv"));
         return json{{"service", c.service}, {"op", c.op}, {"argv", c.argv}};
     }},
    {"shell.isPlaceholderError",
     [](const json& r) -> json {
         return Shell::isPlaceholderError(field<std::string>(r, "line"), field<std::vector<std::string>>(r, "argv"));
     }},
    {"shell.placeholder", [](const json&) -> json { return std::string(Shell::placeholder); }},
};

}  // namespace
}  // namespace ovrane::probe
