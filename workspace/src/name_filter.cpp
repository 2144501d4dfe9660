/*
 * Prepares the patterns of a name filter from one glob.
 */
#include "name_filter.h"

#include <string>

namespace ovrane::workspace::detail {

namespace {

std::string_view withoutLeadingSlash(std::string_view glob, bool drop) {
    return drop && glob.starts_with('/') ? glob.substr(1) : glob;
}

}  // namespace

NameFilter::NameFilter(std::string_view glob, bool dropLeadingSlash)
    : glob_(std::string(withoutLeadingSlash(glob, dropLeadingSlash))) {
    // Tests the glob as given: "/a" is stored as "a" but gets no every-depth form.
    if (glob.find('/') == std::string_view::npos) anyDepth_.emplace("**/" + std::string(glob));
}

}  // namespace ovrane::workspace::detail
