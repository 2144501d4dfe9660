// What the checks of one answer have already run: each checker run's outcome
// by its exact inputs (the tool's file as it is on disk, its arguments and
// settings, the contents of the files it reads). The repair's verification
// then gives a check the draft's verification ran its earlier outcome instead
// of running the tool again. One memo serves the verifications of one answer.
//
// Thread sharing: any thread; the lock is held only to look up and to store.
#pragma once

#include "ovrane/checks/tool_outcome.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace ovrane::checks {

class CheckMemo {
public:
    std::optional<ToolOutcome> find(const std::string& key) const;
    void keep(const std::string& key, const ToolOutcome& outcome);
    // How many outcomes are kept.
    size_t size() const;

private:
    mutable std::mutex lock_;
    std::map<std::string, ToolOutcome> outcomes_;
};

}  // namespace ovrane::checks
