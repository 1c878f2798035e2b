#include "voice/audio_backend.h"

namespace olm {

namespace {

// Cuts a UTF-8 name to 31 characters (code points), never inside a character.
std::string_view cut_name(std::string_view name) {
  size_t chars = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    if ((uint8_t(name[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (chars == kStoredDeviceNameChars) return name.substr(0, i);
    ++chars;
  }
  return name;
}

}  // namespace

int find_device(const std::vector<std::string>& names, std::string_view stored) {
  const std::string_view want = cut_name(stored);
  if (want.empty()) return -1;
  for (size_t i = 0; i < names.size(); ++i)
    if (cut_name(names[i]) == want) return int(i);
  return -1;
}

}  // namespace olm
