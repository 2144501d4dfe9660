// The four infrastructure domains a question is answered in, and the routing:
// a keyword guess of the domain, the prompts that ask the model for the domain
// and for a lookup plan, and the reading of the model's replies.
//
// Threads: the functions keep no state and use only built-in patterns, so any
// number of threads may call them at once. Nothing here blocks or throws.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovrane {

class InfraDomain {
public:
    enum Case : uint8_t { terraform, k8s, awscli, cicd };
    static constexpr std::array<Case, 4> allCases{terraform, k8s, awscli, cicd};

    constexpr InfraDomain(Case c) : case_(c) {}
    constexpr operator Case() const { return case_; }

    static std::optional<InfraDomain> fromRaw(std::string_view raw);
    std::string_view raw() const;
    // Display label ("Terraform", "쿠버네티스", "AWS CLI", "CI/CD").
    std::string_view label() const;

private:
    Case case_;
};

namespace InfraQuery {

// The domain named by the question's keywords; none when nothing or a tie.
std::optional<InfraDomain> guessDomain(std::string_view question);

// Asks for one domain word; the caller appends the question.
extern const std::string_view domainPrompt;
// The first domain the model's reply names, terraform when it names none.
InfraDomain domain(std::string_view reply);

// Asks for the names to look up in the knowledge base; the caller appends the question.
std::string_view planPrompt(InfraDomain domain);
// At most six names from the model's plan reply.
std::vector<std::string> parsePlan(std::string_view reply);

}  // namespace InfraQuery

}  // namespace ovrane

template <>
struct std::hash<ovrane::InfraDomain> {
    size_t operator()(ovrane::InfraDomain d) const noexcept { return std::hash<std::string_view>()(d.raw()); }
};
