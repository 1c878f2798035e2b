// The "Find User" name rule: does a typed text find a peer's announced name?
#pragma once

#include <string_view>

namespace olm {

// Case-insensitive over UTF-16 code units. They match when the two agree over the length of the
// shorter one; otherwise each is cut into at most two words at its first two word breaks (a space
// following a non-space) and they match when any word of the text and any word of the name agree
// over the length of the shorter of the two words.
bool name_matches(std::u16string_view typed, std::u16string_view name);

}  // namespace olm
