/*
 * Normalises question and answer pairs to NFC and compares them by canonical equivalence.
 */
#include "ovrane/kit/answer/exchange.h"

#include "ovrane/kit/text/text.h"

namespace ovrane {

using text::canonEq;

std::string composed(std::string_view s) { return text::nfc(s); }

// The qualified name is needed: a plain composed would find this member instead of the free
// function.
Exchange Exchange::composed() const { return Exchange{ovrane::composed(question), ovrane::composed(answer)}; }

bool operator==(const Exchange& a, const Exchange& b) {
    return canonEq(a.question, b.question) && canonEq(a.answer, b.answer);
}

}  // namespace ovrane
