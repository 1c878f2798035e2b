#include "identity/checked_records.h"

#include <gtest/gtest.h>

#include <vector>

#include "crypto/prime_table.h"

namespace olm {
namespace {

using Wire = std::vector<uint8_t>;

Wire wire_of(const KeyRecord& record) {
  Wire w(kKeyRecordBytes);
  key_record_to_wire(w.data(), record);
  return w;
}

KeyRecord new_record(size_t prime) {
  KeyRecord record;
  BigNum x{};
  EXPECT_TRUE(generate_key(record, x, prime_table_entry(prime), nullptr, 0));
  wipe(x);
  return record;
}

TEST(CheckedRecords, RemembersOnlyRecordsThatPassedByEveryByte) {
  CheckedRecords records(8);
  const KeyRecord good = new_record(1);
  const Wire wire = wire_of(good);
  KeyRecord parsed;
  EXPECT_FALSE(records.remembers(wire.data()));
  ASSERT_TRUE(records.parse_and_check(parsed, wire.data(), wire.size()));
  EXPECT_EQ(parsed.g, good.g);
  EXPECT_TRUE(records.remembers(wire.data()));
  // Met again: the same answer and the same parsed record.
  KeyRecord again;
  ASSERT_TRUE(records.parse_and_check(again, wire.data(), wire.size()));
  EXPECT_EQ(again.y, good.y);

  // One byte changed anywhere (here the fingerprint, then an unused info byte): checked afresh
  // and refused, and nothing is remembered for it.
  for (size_t at : {size_t(460), size_t(300)}) {
    Wire bad = wire;
    bad[at] ^= 1;
    KeyRecord out;
    EXPECT_FALSE(records.parse_and_check(out, bad.data(), bad.size()));
    EXPECT_FALSE(records.remembers(bad.data()));
  }
  KeyRecord out;
  EXPECT_FALSE(records.parse_and_check(out, wire.data(), wire.size() - 1));  // wrong length
  EXPECT_EQ(records.size(), 1u);
}

TEST(CheckedRecords, ForgetsTheOldestWhenFull) {
  CheckedRecords records(2);
  const Wire a = wire_of(new_record(2)), b = wire_of(new_record(3)), c = wire_of(new_record(4));
  KeyRecord out;
  for (const Wire* w : {&a, &b, &a, &c}) ASSERT_TRUE(records.parse_and_check(out, w->data(), w->size()));
  EXPECT_EQ(records.size(), 2u);
  EXPECT_FALSE(records.remembers(a.data()));
  EXPECT_TRUE(records.remembers(b.data()));
  EXPECT_TRUE(records.remembers(c.data()));
  records.forget_all();
  EXPECT_EQ(records.size(), 0u);
  EXPECT_FALSE(records.remembers(c.data()));
  ASSERT_TRUE(records.parse_and_check(out, c.data(), c.size()));  // and checks afresh
}

}  // namespace
}  // namespace olm
