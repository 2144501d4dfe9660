// Which AWS CLI the checks run. Answers are written for version 2: version 1
// still accepts commands that version 2 dropped (`aws ecr get-login`) and lacks
// ones it added (`aws logs tail`), so its verdicts would be wrong. A version 1
// or a broken CLI found first on the search path gives way to a version 2
// further on.
//
// Thread sharing: calls may come from several threads; the version cache's
// lock is held only to look up and to store, never while a probe runs.
#pragma once

#include "ovrane/kit/system/child_process.h"

#include <optional>
#include <string>
#include <string_view>

namespace ovrane::checks {

struct AwsCli {
    // Why the AWS checks do not run when only version 1 is on this computer.
    static constexpr std::string_view version2Needed =
        "AWS CLI 버전 2가 필요해요(이 컴퓨터에는 버전 1만 있어요)";
    static constexpr double probeTimeout = 20;

    // The major version the CLI at `path` reports ("aws-cli/2.9.19 ..." gives
    // 2); none when it cannot be run or does not say. Asked once per file (its
    // path and identity on disk) for the life of the process, also when the
    // probe timed out or failed; a stopped probe is asked again.
    static std::optional<int> majorVersion(const std::string& path,
                                           const sys::CommandRunner& runner = sys::CommandRunner::system());

    // The CLI the checks use: the first `aws` along `searchPath`, the extra
    // tool folders and the places AWS's installer puts version 2 that reports
    // version 2 or later; failing that the first that does not say its
    // version; when every one found is version 1, the first of them (the
    // checks then say that version 2 is needed); none when there is no `aws`
    // at all.
    static std::optional<std::string> locate(const std::optional<std::string>& searchPath,
                                             const sys::CommandRunner& runner = sys::CommandRunner::system());
};

}  // namespace ovrane::checks
