// UTF-8 <-> UTF-16 conversion for texts kept as std::u16string in memory and as UTF-8 in files.
#pragma once

#include <string>
#include <string_view>

namespace olm {

// Invalid UTF-8 sequences become U+FFFD.
std::u16string utf8_to_utf16(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view utf16);

}  // namespace olm
