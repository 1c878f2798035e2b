// Makes mlock fail in the calling test process, for the paths that must go on without locked memory.
#pragma once

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace olm::test {

// The sanitizers' run-time turns mlock into a no-op that always succeeds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMlockCanFail = false;
#else
constexpr bool kMlockCanFail = true;
#endif

// No CAP_IPC_LOCK and a zero lock limit, for the rest of the process.
inline void forbid_locking() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) == 0) {
    data[CAP_IPC_LOCK / 32].effective &= ~(1u << (CAP_IPC_LOCK % 32));
    ::syscall(SYS_capset, &header, data);
  }
  rlimit none{0, 0};
  ::setrlimit(RLIMIT_MEMLOCK, &none);
}

}  // namespace olm::test
