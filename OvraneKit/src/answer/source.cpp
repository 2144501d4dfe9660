/*
 * Defines equality and hashing for sources, both over title and detail and both based on canonical
 * equivalence, because hashed containers need equal sources to hash alike.
 */
#include "ovrane/kit/answer/source.h"

#include "ovrane/kit/text/text.h"

namespace ovrane {

bool operator==(const Source& a, const Source& b) {
    return text::canonEq(a.title, b.title) && text::canonEq(a.detail, b.detail);
}

}  // namespace ovrane

size_t std::hash<ovrane::Source>::operator()(const ovrane::Source& s) const noexcept {
    size_t h = ovrane::text::canonHash(s.title);
    // Mixing in shifted copies of h makes the order of title and detail matter.
    return h ^ (ovrane::text::canonHash(s.detail) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}
