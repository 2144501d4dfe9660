// AWS CLI commands run offline: dummy credentials, no configuration files, a
// home of their own and a dead loopback endpoint. The CLI parses and validates
// a command before it connects, so reaching the failed connection means the
// command passed its own checks.
#include "ovrane/checks/graders.h"

#include "checker_support.h"
#include "ovrane/checks/aws_cli.h"
#include "ovrane/checks/tool_runner.h"
#include "ovrane/kit/system/platform.h"
#include "ovrane/kit/text/py_text.h"
#include "ovrane/kit/text/rx.h"
#include "write_file.h"

#include <algorithm>
#include <filesystem>
#include <set>

namespace ovrane::checks {

namespace {

constexpr std::string_view localCommands[] = {"configure", "sso", "login", "logout", "help", "history", "cli"};
constexpr std::string_view awsRegion = "ap-northeast-2";

const text::Rx& fileArgument() {
    static const text::Rx& rx = *new text::Rx(R"(^((?:[\w-]+=)?)(fileb?://)(.+)$)", 0);
    return rx;
}
const text::Rx& connectionFailure() {
    static const text::Rx& rx = *new text::Rx("Could not connect to the endpoint URL|Connect timeout|user-provided path|Read timeout", 0);
    return rx;
}
const text::Rx& optionError() {
    static const text::Rx& rx = *new text::Rx(
        "Unknown options|Invalid choice|Parameter validation failed|Error parsing parameter|the following arguments are required",
        0);
    return rx;
}
// Rejections of the command line itself, whatever a file it reads holds.
const text::Rx& commandLineError() {
    static const text::Rx& rx = *new text::Rx("Unknown options|Invalid choice|the following arguments are required", 0);
    return rx;
}
// The parameter a validation line is about: "Invalid type for parameter X...",
// "Missing required parameter in X...", "Unknown parameter in X...".
const text::Rx& validationParameter() {
    static const text::Rx& rx = *new text::Rx(R"(^(?:Invalid \w+ for parameter|(?:Missing required|Unknown) parameter in) ([\w-]+))", 0);
    return rx;
}
const text::Rx& placeholderLine() {
    static const text::Rx& rx = *new text::Rx("^Invalid (length|type|range|value)", 0);
    return rx;
}
const text::Rx& parseErrorOption() {
    static const text::Rx& rx = *new text::Rx(R"(Error parsing parameter '(--[\w-]+)')", 0);
    return rx;
}

constexpr size_t messageScalars = 600;

// A line of the CLI's output that states what is wrong, as opposed to the
// usage text and the lists of valid choices around it.
bool isErrorLine(std::string_view line) {
    return line.starts_with("aws: error:") || line.starts_with("Invalid ") || line.starts_with("Missing required") ||
           line.starts_with("Unknown parameter") || line.starts_with("An error occurred") ||
           optionError().search(line);
}

// The CLI's output kept for the user and the repair: all of it when it is
// short; else its error lines first (they come after a long usage text or
// before a long list of choices) and then as much of its end as fits.
std::string awsMessage(std::string_view output) {
    const std::string all = text::pyStrip(output);
    if (text::pyCount(all) <= messageScalars) return all;
    std::vector<std::string> errors;
    for (const auto& line : text::pyLines(all)) {
        std::string stripped = text::pyStrip(line);
        if (isErrorLine(stripped)) errors.push_back(std::move(stripped));
    }
    if (errors.empty()) return text::pySuffix(all, messageScalars);
    std::string message = text::py(join(errors, "\n"), messageScalars);
    const size_t used = text::pyCount(message);
    if (used + 1 < messageScalars) {
        message.push_back('\n');
        message.append(text::pySuffix(all, messageScalars - used - 1));
    }
    return message;
}

// A name compared as the CLI relates options to parameters: "--container-definitions"
// and "containerDefinitions" are one.
std::string parameterKey(std::string_view name) {
    std::string key;
    for (char c : name) {
        if (c == '-' || c == '_') continue;
        key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return key;
}

// Whether the CLI's rejection is due only to file content this check made up
// for options in `invented` (the answer did not give it): a parse error of
// such an option's value (a blob that is no base64 included), or validation
// errors all about such an option's parameter or, for --cli-input-json,
// missing parameters of the input. Errors of the command line itself (unknown
// options, invalid choices, missing required options) are the answer's,
// whatever else the CLI said.
bool rejectedForInventedContent(const std::string& output, const std::set<std::string>& invented) {
    if (invented.empty() || commandLineError().search(output)) return false;
    bool blamed = output.find("Invalid base64:") != std::string::npos;
    if (auto parsed = parseErrorOption().find(output)) {
        if (!invented.count(parsed->group(1).value_or(""))) return false;
        blamed = true;
    }
    if (const size_t at = output.find("Parameter validation failed:"); at != std::string::npos) {
        std::set<std::string> keys;
        for (const auto& option : invented) keys.insert(parameterKey(option));
        for (const auto& l : text::pyLines(std::string_view(output).substr(at + 28))) {
            const std::string line = text::pyStrip(l);
            if (line.empty()) continue;
            const auto m = validationParameter().at(line);
            if (!m) return false;
            const std::string parameter = m->group(1).value_or("");
            const bool fromInput = parameter == "input" && invented.count("--cli-input-json") &&
                                   line.starts_with("Missing required");
            if (!fromInput && !keys.count(parameterKey(parameter))) return false;
        }
        blamed = true;
    }
    return blamed;
}

bool isLocal(const std::string& word) {
    return std::find(std::begin(localCommands), std::end(localCommands), word) != std::end(localCommands);
}

// A file name inside the run's folder for the path an argument names: no
// leading slash, no "..", nothing the CLI would expand (~, $), so that the
// CLI reads exactly the copy made for it and nothing outside the folder.
std::string confinedName(std::string path) {
    path = text::pyLStrip(path, "/");
    for (size_t at; (at = path.find("..")) != std::string::npos;) path.replace(at, 2, "_");
    std::replace(path.begin(), path.end(), '~', '_');
    std::replace(path.begin(), path.end(), '$', '_');
    return path.empty() ? "_" : path;
}

std::map<std::string, std::string> awsEnvironment(const ToolSetup& setup, const std::string& home) {
    return {
        {"PATH", setup.toolPath},
        {"HOME", home},
        {"AWS_ACCESS_KEY_ID", "QZRMTXWBNPLCHVDY7316"},
        {"AWS_SECRET_ACCESS_KEY", "qwzx"},
        {"AWS_CONFIG_FILE", std::string(sys::Platform::nullDevice)},
        {"AWS_SHARED_CREDENTIALS_FILE", std::string(sys::Platform::nullDevice)},
        {"AWS_REGION", std::string(awsRegion)},
        // Version 1 of the CLI reads only this one.
        {"AWS_DEFAULT_REGION", std::string(awsRegion)},
        {"AWS_MAX_ATTEMPTS", "1"},
        {"AWS_PAGER", ""},
        {"AWS_EC2_METADATA_DISABLED", "true"},
    };
}

}  // namespace

Graders::AwsChecked Graders::checkAwsCommand(const verify::Shell::AwsCommand& command) {
    if (isLocal(command.service) || isLocal(command.op)) return {command, {true, std::string(localCommandMessage), std::nullopt}};
    if (!setup_.aws) return {command, {false, "", "AWS CLI가 설치돼 있지 않아요"}};
    if (AwsCli::majorVersion(*setup_.aws, runner_) == 1) return {command, {false, "", std::string(AwsCli::version2Needed)}};

    std::vector<std::string> args;
    for (size_t i = 0; i < command.argv.size(); ++i) {
        const std::string& a = command.argv[i];
        const std::string name = a.substr(0, a.find('='));
        if (name == "--profile" || name == "--endpoint-url") {
            if (a.find('=') == std::string::npos) ++i;
            continue;
        }
        args.push_back(a);
    }
    for (const char* o : {"--endpoint-url", "http://127.0.0.1:9", "--cli-connect-timeout", "1", "--cli-read-timeout", "1"})
        args.emplace_back(o);

    const std::string folder = subdirectory("aws");
    // Options whose file content was made up here rather than taken from the
    // answer: a file body of the answer serves only the file of its name.
    std::set<std::string> inventedFor;
    // The files as the CLI will find them, for the memo's key.
    std::vector<std::string> files;
    for (size_t i = 0; i < args.size(); ++i) {
        auto m = fileArgument().at(args[i]);
        if (!m || !m->group(3)) continue;
        const std::string name = confinedName(*m->group(3));
        const std::string target = folder + "/" + name;
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(target, ec))) {
            const bool isJson = name.ends_with(".json");
            const std::optional<std::string> body = isJson ? answer_.jsonFile(name) : std::nullopt;
            const bool invented = !body;
            // "{}" reads as JSON for options that parse the file, "x" as text.
            const std::string content = body ? *body : isJson ? "{}" : "x";
            writeFile(target, content);
            files.insert(files.end(), {name, content});
            if (invented) {
                const std::string prefix = m->group(1).value_or("");
                if (!prefix.empty()) inventedFor.insert(prefix.substr(0, prefix.size() - 1));
                else if (i > 0 && args[i - 1].starts_with("--")) inventedFor.insert(args[i - 1]);
            }
        }
        args[i] = m->group(1).value_or("") + *m->group(2) + name;
    }
    args[0] = *setup_.aws;

    std::vector<std::string> inputs{"aws", fileIdentity(setup_.aws), setup_.toolPath};
    inputs.insert(inputs.end(), args.begin(), args.end());
    inputs.push_back("files");
    inputs.insert(inputs.end(), files.begin(), files.end());
    for (const auto& option : inventedFor) inputs.push_back("invented " + option);
    return {command, remembered(inputsKey(inputs), [&] { return runAws(args, folder, inventedFor); })};
}

ToolOutcome Graders::runAws(const std::vector<std::string>& args, const std::string& folder,
                            const std::set<std::string>& inventedFor) {
    const double timeout = budgeted(awsTimeout);
    const auto run = ToolRunner::run(args, folder, awsEnvironment(setup_, folder), timeout, runner_);
    ToolOutcome outcome;
    outcome.message = awsMessage(run.output);
    if (auto fault = runFault("AWS CLI", run, timeout)) {
        outcome.unavailable = std::move(fault);
        return outcome;
    }
    const bool rejected = optionError().search(run.output);
    if (run.status == 0) {
        outcome.ok = true;
    } else if (connectionFailure().search(run.output)) {
        outcome.ok = !rejected;
    } else if (std::any_of(args.begin(), args.end(), [](const std::string& a) {
                   return a.find(verify::Shell::placeholder) != std::string::npos;
               })) {
        const size_t at = run.output.find("Parameter validation failed:");
        if (at != std::string::npos) {
            std::vector<std::string> lines;
            for (const auto& l : text::pyLines(std::string_view(run.output).substr(at + 28))) {
                std::string s = text::pyStrip(l);
                if (s.empty()) continue;
                bool ignored = false;
                for (const char* p : {"usage:", "To see help", "aws help", "aws <command>"}) ignored |= s.starts_with(p);
                if (!ignored) lines.push_back(std::move(s));
            }
            outcome.ok = !lines.empty() && std::all_of(lines.begin(), lines.end(), [&](const std::string& l) {
                return placeholderLine().match(l) && verify::Shell::isPlaceholderError(l, args);
            });
        }
    }
    // The CLI stopped at file content this check made up: the command itself
    // was not judged, which is no verdict on the answer's code.
    if (!outcome.ok && rejectedForInventedContent(run.output, inventedFor))
        outcome.unavailable = "답에 파일 내용이 없어 AWS CLI 검사를 끝까지 하지 못했어요";
    return outcome;
}

}  // namespace ovrane::checks
