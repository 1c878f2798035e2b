#include "runtime/name_match.h"

#include <algorithm>
#include <array>

namespace olm {
namespace {

char16_t fold(char16_t c) {
  if (c >= u'A' && c <= u'Z') return char16_t(c + 32);
  // Latin-1 supplement, Greek and Cyrillic capitals (the ranges where upper and lower case sit a
  // fixed distance apart).
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
      (c >= 0x410 && c <= 0x42F))
    return char16_t(c + 32);
  if (c >= 0x400 && c <= 0x40F) return char16_t(c + 80);
  return c;
}

bool prefix_agrees(std::u16string_view a, std::u16string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

// Up to two words: the first up to the first break, the second from after it to the second break
// or the end. A break is a space that follows a non-space.
size_t split_words(std::u16string_view s, std::array<std::u16string_view, 2>& words) {
  size_t count = 0, start = 0;
  for (size_t i = 0; i < s.size() && count < 2; ++i) {
    if (s[i] == u' ' && i > 0 && s[i - 1] != u' ') {
      words[count++] = s.substr(start, i - start);
      start = i + 1;
    }
  }
  if (count < 2) words[count++] = s.substr(std::min(start, s.size()));
  return count;
}

}  // namespace

bool name_matches(std::u16string_view typed, std::u16string_view name) {
  if (prefix_agrees(typed, name)) return true;
  std::array<std::u16string_view, 2> q, n;
  const size_t qn = split_words(typed, q), nn = split_words(name, n);
  for (size_t i = 0; i < qn; ++i)
    for (size_t j = 0; j < nn; ++j)
      if (prefix_agrees(q[i], n[j])) return true;
  return false;
}

}  // namespace olm
