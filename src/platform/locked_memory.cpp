/*
 * Holds one anonymous mapping of whole pages, tries to lock it and marks it to be left out of core
 * dumps; release wipes the pages before unlocking and unmapping them.
 */
#include "platform/locked_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <utility>

namespace olm {

// The source is left empty, so its destructor releases nothing.
LockedRegion::LockedRegion(LockedRegion&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      locked_(std::exchange(other.locked_, false)) {}

LockedRegion& LockedRegion::operator=(LockedRegion&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    locked_ = std::exchange(other.locked_, false);
  }
  return *this;
}

bool LockedRegion::allocate(size_t size) {
  // Any earlier region is wiped and freed before a new one replaces it.
  release();
  if (size == 0) return false;
  const long page = ::sysconf(_SC_PAGESIZE);
  const size_t page_size = page > 0 ? size_t(page) : 4096;
  if (size > SIZE_MAX - page_size) return false;
  // Size 100 with 4096-byte pages maps 4096 bytes, and 4097 maps 8192; the check above keeps this
  // addition from overflowing.
  const size_t rounded = (size + page_size - 1) / page_size * page_size;
  void* p = ::mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  data_ = p;
  size_ = rounded;
  // A failed mlock does not fail the allocation; locked() reports it.
  locked_ = ::mlock(p, rounded) == 0;
  ::madvise(p, rounded, MADV_DONTDUMP);
  return true;
}

void LockedRegion::release() {
  if (data_ == nullptr) return;
  ::explicit_bzero(data_, size_);
  if (locked_) ::munlock(data_, size_);
  ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
  locked_ = false;
}

}  // namespace olm
