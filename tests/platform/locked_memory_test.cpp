/*
 * Tests LockedRegion, which hands out memory in whole pages and tries to lock it. The first test
 * checks a small request: it rounds up to one page, the memory is page-aligned and zeroed, a move
 * hands the pages to the new object, and release can be called twice. The second test runs with
 * locking forbidden and expects the memory to be given anyway, just not locked.
 */
#include "platform/locked_memory.h"
#include "support/forbid_locking.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <utility>

namespace olm {
namespace {

using test::forbid_locking;
using test::kMlockCanFail;

TEST(LockedRegion, WholeZeroedLockedPages) {
  LockedRegion region;
  ASSERT_TRUE(region.allocate(100));
  ASSERT_NE(region.data(), nullptr);
  // A 100-byte request rounds up to one whole page (4096 bytes with 4 KiB pages), so the size
  // equals the page size and the address is a multiple of it.
  const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  EXPECT_EQ(region.size(), page);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(region.data()) % page, 0u);
  EXPECT_TRUE(region.locked());
  auto* p = static_cast<uint8_t*>(region.data());
  for (size_t i = 0; i < region.size(); ++i) ASSERT_EQ(p[i], 0);
  // Writing every byte shows the whole region is usable before ownership moves.
  std::memset(p, 0xAB, region.size());

  LockedRegion moved = std::move(region);
  EXPECT_EQ(region.data(), nullptr);
  EXPECT_EQ(moved.data(), p);
  moved.release();
  EXPECT_EQ(moved.data(), nullptr);
  // A second release on an already empty region must do nothing harmful.
  moved.release();
  EXPECT_FALSE(moved.allocate(0));
}

TEST(LockedRegion, UnlockableMemoryIsStillGiven) {
  if (!kMlockCanFail) GTEST_SKIP() << "mlock always succeeds under the sanitizers";
  // EXPECT_EXIT runs the body in a child process, so forbid_locking cannot affect other tests.
  // Exit code 0 means allocate succeeded, the region is unlocked, it holds at least 5000 bytes,
  // and every byte could be written.
  EXPECT_EXIT(
      {
        forbid_locking();
        LockedRegion region;
        const bool ok = region.allocate(5000);
        std::memset(region.data(), 1, region.size());
        std::exit(ok && !region.locked() && region.size() >= 5000 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace olm
