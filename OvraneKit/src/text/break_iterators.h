// Character (extended grapheme cluster) boundaries over UTF-8 or UTF-16 text with
// ICU's root-locale break rules. A per-thread iterator is borrowed and returned,
// so repeated calls do not rebuild ICU's rule tables.
#pragma once

#include <unicode/brkiter.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <cstdint>
#include <memory>
#include <string_view>

namespace ovrane::text::detail {

std::unique_ptr<icu::BreakIterator> borrowCharacterIterator();
void returnCharacterIterator(std::unique_ptr<icu::BreakIterator> it);

class CharacterBreaks {
public:
    // Over UTF-8: positions are byte offsets.
    explicit CharacterBreaks(std::string_view utf8);
    // Over UTF-16: positions are UTF-16 indices. The string must outlive this.
    explicit CharacterBreaks(const icu::UnicodeString& utf16);
    ~CharacterBreaks();
    CharacterBreaks(const CharacterBreaks&) = delete;
    CharacterBreaks& operator=(const CharacterBreaks&) = delete;

    // The next boundary after the current one, -1 at the end.
    int64_t next();
    bool isBoundary(int64_t pos);

private:
    std::unique_ptr<icu::BreakIterator> it_;
    UText* text_ = nullptr;
};

}  // namespace ovrane::text::detail
