/*
 * Splits an argument list into an AWS service and operation, compares such commands, and decides
 * whether an error message was caused by a placeholder value. The last check works from the
 * message back to the command line: it turns the parameter named in the error into an option and
 * looks at that option's value in argv.
 */
#include "ovrane/verify/shell.h"

#include "ovrane/kit/text/rx.h"
#include "ovrane/kit/text/text.h"

#include <algorithm>

namespace ovrane::verify::Shell {

AwsCommand::AwsCommand(std::vector<std::string> words) : argv(std::move(words)) {
    if (argv.size() >= 2) service = argv[1];
    // An option in third place leaves op as it was, so "aws s3 --help" gets a service but no
    // operation from here.
    if (argv.size() >= 3 && !argv[2].starts_with('-')) op = argv[2];
}

bool AwsCommand::operator==(const AwsCommand& other) const {
    auto same = [](const std::string& a, const std::string& b) { return text::canonEq(a, b); };
    return same(service, other.service) && same(op, other.op) &&
           std::ranges::equal(argv, other.argv, same);
}

bool isPlaceholderError(std::string_view line, const std::vector<std::string>& argv) {
    static const text::Rx& parameterName = *new text::Rx("parameter (\\w+)", 0);
    static const text::Rx& wordBoundary = *new text::Rx("(?<=[a-z0-9])(?=[A-Z])|(?<=[A-Z])(?=[A-Z][a-z])", 0);

    if (line.find(placeholder) != std::string_view::npos) return true;
    auto m = parameterName.find(line);
    // The name may fail to fall on character boundaries ("parameter " and a combining mark).
    auto name = m ? m->group(1) : std::nullopt;
    if (!name) return false;
    // "DBInstanceIdentifier" is set on the command line as "--db-instance-identifier".
    std::string option = "--" + text::lower(wordBoundary.sub(*name, "-"));

    // The first word that matches the option decides the answer, and later repeats are not read.
    // The value may be joined, as in "--name=x", or be the next word, as in "--name x".
    for (size_t i = 0; i < argv.size(); ++i) {
        std::string_view word = argv[i];
        size_t eq = word.find('=');
        if (!text::canonEq(word.substr(0, eq), option)) continue;
        std::string_view value;
        if (eq != std::string_view::npos && eq + 1 < word.size()) value = word.substr(eq + 1);
        else if (i + 1 < argv.size()) value = argv[i + 1];
        return value.find(placeholder) != std::string_view::npos;
    }
    return false;
}

}  // namespace ovrane::verify::Shell
