// A knowledge folder checked before it is used, so that the prepare page and
// the settings window can say that it is damaged instead of every answer
// failing later: the database's own integrity check (SQLite's quick_check,
// which reads every page) and the vector file's size against its header and
// the number of chunks.
//
// Threads: any; a check reads the whole database and may take seconds on a
// large one, so callers run it away from the user interface. Never throws.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ovrane::knowledge {

struct KnowledgeCheck {
    enum class Problem {
        databaseDamaged,  // infra.sqlite cannot be opened, read or fails its check
        vectorsDamaged,   // the vector file is cut short, unreadable or of another size
    };
    struct Finding {
        Problem problem;
        std::string detail;  // the database's or the file's own words, for the log
        bool operator==(const Finding&) const = default;
    };

    // What a user can do about a damaged folder (also said by an answer that
    // fails on one).
    static constexpr std::string_view nextStep =
        "지식베이스를 다시 받거나, 그 폴더를 지우고 설정 > 지식베이스에서 다른 폴더를 골라 주세요.";

    // None for a folder whose database and vector file (when there is one) pass.
    static std::optional<Finding> run(const std::string& folder);
    // What the user reads: the fault and what to do about it.
    static std::string text(Problem problem);
};

}  // namespace ovrane::knowledge
