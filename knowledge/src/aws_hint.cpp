// The hint appended to a failing AWS CLI command's problem text.
#include "ovrane/kit/text/ordered_json.h"
#include "ovrane/kit/text/rx.h"
#include "ovrane/kit/text/text.h"
#include "ovrane/knowledge/infra_references.h"
#include "references_detail.h"

namespace ovrane::knowledge {

namespace {

// Option names as stored: an array of names (other elements skipped) or an
// object whose member names are the options.
std::vector<std::string> optionNames(const text::OrderedJSON* options) {
    std::vector<std::string> names;
    if (!options) return names;
    if (const auto* elements = options->array()) {
        for (const auto& element : *elements)
            if (auto name = element.string()) names.push_back(*name);
    } else {
        for (const auto& member : options->pairs()) names.push_back(member.first);
    }
    return names;
}

// Names are compared without dashes, since awsHint adds them after this test.
bool isHiddenOption(const std::string& name) {
    return name == "cli-input-json" || name == "cli-input-yaml" || name == "generate-cli-skeleton";
}

}  // namespace

// Builds a command name from the failing words and looks it up with awsCommands: when the first
// candidate differs from it, the candidates are listed, otherwise that command's stored options
// are shown. Each hint starts with a space because it follows other text; an empty result adds
// nothing.
std::string InfraReferences::awsHint(const std::vector<std::string>& words) const {
    static const text::Rx* const whiteRuns = new text::Rx(R"(\s+)", 0);
    std::vector<std::string> kept;
    // The limit counts positions, not kept words: aws ec2 describe-instances --output json stops
    // after --output and leaves aws ec2 describe-instances.
    for (size_t i = 0; i < words.size() && i < 4; ++i)
        if (!words[i].starts_with("-")) kept.push_back(words[i]);
    const std::string command = joined(kept, " ");
    auto candidates = awsCommands(command);
    if (candidates.empty()) return {};
    if (!text::canonEq(candidates.front(), whiteRuns->sub(command, " ")))
        return " 비슷한 실제 명령: " + joined(candidates, ", ");

    std::optional<SQLiteDB::Row> row;
    try {
        // firstRow passes statement failures on, so they are caught here and cost only the hint.
        row = kb_->firstRow("select data from entities where type='aws_command' and name=?", {candidates.front()});
    } catch (const SQLiteDB::Failure&) {
        return {};
    }
    if (!row || row->empty()) return {};
    auto data = text::OrderedJSON::parse(row->front().textValue());
    if (!data) return {};
    std::vector<std::string> options;
    for (auto& name : optionNames((*data)["options"]))
        if (!isHiddenOption(name)) options.push_back("--" + name);
    std::vector<std::string> required;
    // Required names come from an array only and skip the hidden-option test; a missing or empty
    // list is shown as 없음.
    if (const auto* list = (*data)["required"]; list && list->array())
        for (const auto& element : *list->array())
            if (auto name = element.string()) required.push_back("--" + *name);
    return " 이 명령의 실제 옵션: " + joined(options, ", ", 0, 30) + " (필수: " +
           (required.empty() ? std::string("없음") : joined(required, ", ")) + ")";
}

}  // namespace ovrane::knowledge
