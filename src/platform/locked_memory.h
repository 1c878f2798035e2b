// Memory kept out of swap and core dumps, for passwords and key material: pages of their own
// (mmap), locked into physical memory (mlock) and left out of core dumps (MADV_DONTDUMP).
#pragma once

#include <cstddef>

namespace olm {

class LockedRegion {
 public:
  LockedRegion() = default;
  ~LockedRegion() { release(); }
  LockedRegion(const LockedRegion&) = delete;
  LockedRegion& operator=(const LockedRegion&) = delete;
  LockedRegion(LockedRegion&& other) noexcept;
  LockedRegion& operator=(LockedRegion&& other) noexcept;

  // Maps `size` bytes (rounded up to whole pages, zero-filled) and tries to lock them. False only
  // when no memory could be mapped; locked() then tells whether locking worked as well.
  bool allocate(size_t size);
  // Zeroes the pages, unlocks and unmaps them. Safe to call twice.
  void release();

  void* data() const { return data_; }
  size_t size() const { return size_; }
  bool locked() const { return locked_; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
  bool locked_ = false;
};

}  // namespace olm
