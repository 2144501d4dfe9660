/*
 * Stores checker outcomes by key behind one mutex; a lookup hands back a copy, so nothing points
 * into the container once the lock is released.
 */
#include "ovrane/checks/check_memo.h"

namespace ovrane::checks {

std::optional<ToolOutcome> CheckMemo::find(const std::string& key) const {
    std::lock_guard guard(lock_);
    const auto it = outcomes_.find(key);
    if (it == outcomes_.end()) return std::nullopt;
    return it->second;
}

void CheckMemo::keep(const std::string& key, const ToolOutcome& outcome) {
    std::lock_guard guard(lock_);
    // A second outcome under the same key replaces the first.
    outcomes_.insert_or_assign(key, outcome);
}

size_t CheckMemo::size() const {
    std::lock_guard guard(lock_);
    return outcomes_.size();
}

}  // namespace ovrane::checks
