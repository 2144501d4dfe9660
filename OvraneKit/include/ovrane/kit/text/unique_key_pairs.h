// Builds the key-value list of a parsed map whose keys are unique under
// canonical equivalence: a repeated key keeps the position of its first pair and
// takes the value of the last. The JSON and YAML readers both build maps this way.
//
// Threads: a builder belongs to one thread. Nothing here blocks or throws.
#pragma once

#include "ovrane/kit/text/text.h"

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ovrane::text {

template <class V>
class UniqueKeyPairs {
public:
    using Pairs = std::vector<std::pair<std::string, V>>;

    void put(std::string key, V value) {
        if (pairs_.size() < smallMap) {
            // Keys already in NFC (nearly all) are equivalent only when equal.
            const bool keyComposed = text::isNfc(key);
            for (size_t i = 0; i < pairs_.size(); ++i)
                if (pairs_[i].first == key || (!(composed_[i] && keyComposed) && text::canonEq(pairs_[i].first, key))) {
                    pairs_[i].second = std::move(value);
                    return;
                }
            composed_[pairs_.size()] = keyComposed;
            pairs_.emplace_back(std::move(key), std::move(value));
            if (pairs_.size() == smallMap)
                for (size_t i = 0; i < pairs_.size(); ++i) index_.emplace(text::nfc(pairs_[i].first), i);
            return;
        }
        auto [it, inserted] = index_.emplace(text::nfc(key), pairs_.size());
        if (inserted) pairs_.emplace_back(std::move(key), std::move(value));
        else pairs_[it->second].second = std::move(value);
    }

    size_t size() const { return pairs_.size(); }
    Pairs take() { return std::move(pairs_); }

private:
    // Small maps find a repeated key by a scan; larger ones by an index of NFC
    // keys, so that building stays linear.
    static constexpr size_t smallMap = 16;
    Pairs pairs_;
    bool composed_[smallMap] = {};
    std::unordered_map<std::string, size_t> index_;
};

}  // namespace ovrane::text
