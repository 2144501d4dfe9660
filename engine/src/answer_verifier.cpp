/*
 * Sorts a report's checks by whether they could run: ran and problems read those without an
 * unavailable reason, gaps reads the rest.
 */
#include "ovrane/engine/answer_verifier.h"

#include <algorithm>

namespace ovrane::engine {

std::vector<VerifyCheck> VerifyReport::ran() const {
    std::vector<VerifyCheck> out;
    for (const VerifyCheck& c : checks)
        if (!c.unavailable) out.push_back(c);
    return out;
}

std::vector<std::string> VerifyReport::problems() const {
    std::vector<std::string> out;
    for (const VerifyCheck& c : checks)
        if (!c.unavailable) out.insert(out.end(), c.problems.begin(), c.problems.end());
    return out;
}

// A reason several checks share is listed once, at its first place, while problems keeps repeated
// lines as they come.
std::vector<std::string> VerifyReport::gaps() const {
    std::vector<std::string> out;
    for (const VerifyCheck& c : checks)
        if (c.unavailable && std::find(out.begin(), out.end(), *c.unavailable) == out.end())
            out.push_back(*c.unavailable);
    return out;
}

}  // namespace ovrane::engine
