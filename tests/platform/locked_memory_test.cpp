#include "platform/locked_memory.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <utility>

namespace olm {
namespace {

// The sanitizers' run-time turns mlock into a no-op that always succeeds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMlockCanFail = false;
#else
constexpr bool kMlockCanFail = true;
#endif

// Makes mlock fail for this process: no CAP_IPC_LOCK and a zero lock limit.
void forbid_locking() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) == 0) {
    data[CAP_IPC_LOCK / 32].effective &= ~(1u << (CAP_IPC_LOCK % 32));
    ::syscall(SYS_capset, &header, data);
  }
  rlimit none{0, 0};
  ::setrlimit(RLIMIT_MEMLOCK, &none);
}

TEST(LockedRegion, WholeZeroedLockedPages) {
  LockedRegion region;
  ASSERT_TRUE(region.allocate(100));
  ASSERT_NE(region.data(), nullptr);
  const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  EXPECT_EQ(region.size(), page);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(region.data()) % page, 0u);
  EXPECT_TRUE(region.locked());
  auto* p = static_cast<uint8_t*>(region.data());
  for (size_t i = 0; i < region.size(); ++i) ASSERT_EQ(p[i], 0);
  std::memset(p, 0xAB, region.size());

  LockedRegion moved = std::move(region);
  EXPECT_EQ(region.data(), nullptr);
  EXPECT_EQ(moved.data(), p);
  moved.release();
  EXPECT_EQ(moved.data(), nullptr);
  moved.release();
  EXPECT_FALSE(moved.allocate(0));
}

TEST(LockedRegion, UnlockableMemoryIsStillGiven) {
  if (!kMlockCanFail) GTEST_SKIP() << "mlock always succeeds under the sanitizers";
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
