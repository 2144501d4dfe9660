#include "break_iterators.h"

#include <cstdio>
#include <cstdlib>

namespace ovrane::text::detail {

namespace {
thread_local std::unique_ptr<icu::BreakIterator> cached;
}

std::unique_ptr<icu::BreakIterator> borrowCharacterIterator() {
    if (cached) return std::move(cached);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        std::fprintf(stderr, "ICU character break iterator unavailable: %s\n", u_errorName(status));
        std::abort();
    }
    return it;
}

void returnCharacterIterator(std::unique_ptr<icu::BreakIterator> it) {
    if (!cached) cached = std::move(it);
}

// A thread's first iterator is made here, and the process's first one also runs
// ICU's own one-time set-up (root locale, break rules). ICU is not built with
// ThreadSanitizer, which cannot see ICU's synchronisation and reports threads
// that make their first iterators at once; cmake/tsan.supp names these
// constructors (the frames right above ICU's factory) for that reason.
CharacterBreaks::CharacterBreaks(std::string_view utf8) : it_(borrowCharacterIterator()) {
    UErrorCode status = U_ZERO_ERROR;
    text_ = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
    it_->setText(text_, status);
}

CharacterBreaks::CharacterBreaks(const icu::UnicodeString& utf16) : it_(borrowCharacterIterator()) {
    UErrorCode status = U_ZERO_ERROR;
    text_ = utext_openConstUnicodeString(nullptr, &utf16, &status);
    it_->setText(text_, status);
}

CharacterBreaks::~CharacterBreaks() {
    // Detach the iterator from our text before it goes back to the cache.
    UErrorCode status = U_ZERO_ERROR;
    UText* empty = utext_openUTF8(nullptr, "", 0, &status);
    it_->setText(empty, status);
    utext_close(empty);
    utext_close(text_);
    returnCharacterIterator(std::move(it_));
}

int64_t CharacterBreaks::next() {
    int32_t p = it_->next();
    return p == icu::BreakIterator::DONE ? -1 : p;
}

bool CharacterBreaks::isBoundary(int64_t pos) { return it_->isBoundary(static_cast<int32_t>(pos)); }

}  // namespace ovrane::text::detail
