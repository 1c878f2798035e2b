/*
 * Finds a built-in sound by name, folding only ASCII lowercase letters to uppercase on both sides.
 */
#include "voice/built_in_sounds.h"

namespace olm {

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

}  // namespace

const BuiltInSound* find_built_in_sound(std::string_view name) {
  for (size_t i = 0; i < kBuiltInSoundCount; ++i) {
    const std::string_view have = kBuiltInSounds[i].name;
    // Lengths must match first, which also keeps both indexes in range.
    if (have.size() != name.size()) continue;
    bool same = true;
    for (size_t k = 0; k < have.size() && same; ++k) same = upper(have[k]) == upper(name[k]);
    if (same) return &kBuiltInSounds[i];
  }
  return nullptr;
}

}  // namespace olm
