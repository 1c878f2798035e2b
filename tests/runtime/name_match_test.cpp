#include "runtime/name_match.h"

#include <gtest/gtest.h>

namespace olm {
namespace {

TEST(NameMatch, TypedTextAgainstNames) {
  struct Case {
    std::u16string_view typed, name;
    bool match;
  } cases[] = {
      {u"Al", u"alice smith", true},    // start of the whole name, any case
      {u"Al", u"Bob Allen", true},      // start of the second word
      {u"Al", u"Carol", false},         // inside a word is not enough
      {u"alice smith", u"ALICE", true},  // agree over the shorter length
      {u"smi", u"alice smith", true},
      {u"bob sm", u"alice smith", true},  // any word with any word
      {u"x", u"a b c", false},
      {u"c", u"a b c", false},             // only the first two words count
      {u"b", u"a b c", true},
      {u"", u"anyone", true},
      {u"  al", u"Bob Allen", false},      // leading spaces are no break
      {u"\u00c9va", u"\u00e9VA", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(name_matches(c.typed, c.name), c.match)
        << std::string(c.typed.begin(), c.typed.end()) << " / " << std::string(c.name.begin(), c.name.end());
}

}  // namespace
}  // namespace olm
