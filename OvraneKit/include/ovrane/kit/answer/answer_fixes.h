// Repair of a finished answer before it is shown: fence language tags set by
// what the block holds, and misspelt dotted identifiers replaced by a known name
// that is almost the same. `dotted` is the one pattern of a dotted identifier,
// shared with the catalog that collects known names.
//
// Threads: the functions keep no state and use only built-in patterns, so any
// number of threads may call them at once (sharing one KnownNames read-only).
// Nothing here blocks or throws.
#pragma once

#include "ovrane/kit/text/rx.h"
#include "ovrane/kit/text/text.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace ovrane::AnswerFixes {

// Known dotted names, keyed by their last piece (the text after the last dot).
using NameSet = std::unordered_set<std::string, text::CanonHash, text::CanonEqual>;
using KnownNames = std::unordered_map<std::string, NameSet, text::CanonHash, text::CanonEqual>;

struct IdentifierFixes {
    std::string text;
    // (word as it stood in the answer, the name that replaced it), in order.
    std::vector<std::pair<std::string, std::string>> replaced;
};

// A dotted lower-case identifier such as aws.s3.bucket or kubernetes.io.
const text::Rx& dotted();

// Every fenced block rewritten as three backticks, tag, LF, body, three
// backticks, with the tag lower-cased and set by the block's content.
std::string fixFences(std::string_view answer);

// Dotted identifiers that are neither in `context` nor among the known names
// for their last piece, replaced by the one clearly closest candidate.
IdentifierFixes fixIdentifiers(std::string_view answer, std::string_view context, const KnownNames& names);

}  // namespace ovrane::AnswerFixes
