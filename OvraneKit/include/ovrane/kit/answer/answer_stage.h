// The stage a running answer is in, with the Korean status label the user sees.
//
// Threads: plain values; a const one may be read by any number of threads at once.
// Nothing here blocks or throws.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace ovrane {

class AnswerStage {
public:
    enum Case : uint8_t { load, search, write, verify };
    static constexpr std::array<Case, 4> allCases{load, search, write, verify};

    constexpr AnswerStage(Case c) : case_(c) {}
    constexpr operator Case() const { return case_; }

    // Exactly one of the four case names; anything else gives no stage.
    static std::optional<AnswerStage> fromRaw(std::string_view raw);
    std::string_view raw() const;
    // The status label ("기다리는 중", ...).
    std::string_view name() const;

private:
    Case case_;
};

}  // namespace ovrane

template <>
struct std::hash<ovrane::AnswerStage> {
    size_t operator()(ovrane::AnswerStage s) const noexcept { return std::hash<std::string_view>()(s.raw()); }
};
