// What the answer pipeline uses of the knowledge base: whether a folder holds
// one, opening it, the reference context of one question with its sources, the
// known dotted names for the identifier repair and the AWS command hints. The
// knowledge library provides the real one; tests give scripted ones.
//
// Threads: every operation may be called from any thread; context() and
// open() may block on the database.
#pragma once

#include "ovrane/kit/answer/answer_fixes.h"
#include "ovrane/kit/answer/infra_domain.h"
#include "ovrane/kit/answer/source.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace ovrane::engine {

// Embeds a query for the knowledge search; may throw. None: full text only.
using Embed = std::function<std::vector<float>(const std::string& text)>;

// The references of one answer run, over one opened knowledge base; used by
// one thread at a time.
class AnswerReferences {
public:
    struct Context {
        std::string text;
        std::vector<Source> sources;  // one per section kept, before merging for display
    };

    virtual ~AnswerReferences() = default;

    // The domain's reference sections for the question within `budget`
    // characters. Throws once the run's stop token is stopped.
    virtual Context context(const std::string& question, InfraDomain domain, const std::optional<std::string>& plan,
                            int64_t budget) = 0;
    // Known dotted identifiers by their last segment.
    virtual std::shared_ptr<const AnswerFixes::KnownNames> dottedNames() = 0;
    // Close real commands or the real options for the words of one AWS CLI command.
    virtual std::string awsHint(const std::vector<std::string>& words) = 0;
    // Sources as shown: a bracketed first word becomes the title, one per title.
    virtual std::vector<Source> displaySources(const std::vector<Source>& sources) const = 0;
};

class KnowledgeLibrary {
public:
    virtual ~KnowledgeLibrary() = default;
    virtual bool isKnowledgeFolder(const std::string& folder) const = 0;
    // The references of one answer run over the folder's knowledge base (shared
    // per process); `stop` is the run's, which cancels its look-ups. Throws on
    // an open or schema failure.
    virtual std::shared_ptr<AnswerReferences> open(const std::string& folder, const Embed& embed,
                                                   std::stop_token stop) const = 0;
};

}  // namespace ovrane::engine
