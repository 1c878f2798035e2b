// The WAV sounds built into the program ("WAVEDIAL", "WAVERING", "WAVETEST"), generated at build
// time by sounds/make_sounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace olm {

struct BuiltInSound {
  const char* name;
  const uint8_t* bytes;
  size_t size;
};

extern const BuiltInSound kBuiltInSounds[];
extern const size_t kBuiltInSoundCount;

// The sound of this name, compared without regard to case ("waveRing" finds "WAVERING"); null
// when there is none.
const BuiltInSound* find_built_in_sound(std::string_view name);

}  // namespace olm
