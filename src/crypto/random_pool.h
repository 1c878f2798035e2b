// The two process-wide generators: the secret RandomPool (256 words) and the FastRandom linear
// congruential generator, plus the TEA-family block functions and hash64 they rest on.
// Every function here is safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace olm {

// --- FastRandom -----------------------------------------------------------------------------
size_t fast_random_words(uint32_t* dst, size_t count);  // returns count
size_t fast_random_bytes(uint8_t* dst, size_t count);   // returns count

// --- RandomPool -----------------------------------------------------------------------------
uint32_t pool_random_word();
// Stirs data into the pool; a null pointer or zero length reseeds from the operating system.
void pool_mix(const void* data, size_t len);
// Operating-system randomness and the time into the pool.
void pool_reseed();
// Start-up and shut-down seeding; a null path keeps the stored seed-file path ("seed.bin").
void pool_load_and_save_seed(const std::filesystem::path* path);

// --- Block functions and hash ---------------------------------------------------------------
uint32_t word_hash(uint32_t x);  // the word hash h
void xtea66_encrypt(uint32_t block[2], const uint32_t key[4]);
void xtea66_decrypt(uint32_t block[2], const uint32_t key[4]);
void xxtea_encrypt(uint32_t* words, size_t n, const uint32_t key[4], unsigned rounds);
void hash64(uint32_t chain[2], const void* data, size_t len);

// --- Hooks for tests and other platforms -----------------------------------------------------
// The operating system's random source and the clock that pool_reseed reads.
class EntropySource {
 public:
  virtual ~EntropySource() = default;
  virtual void fill(uint8_t* dst, size_t len) = 0;  // failures are not reported
  virtual int64_t now_seconds() = 0;                 // seconds since 1970
};
// nullptr restores the system source (getrandom and the real clock).
void set_entropy_source(EntropySource* source);

void pool_read_words(uint32_t out[256]);
void pool_write_words(const uint32_t in[256]);
uint64_t fast_random_state();
void set_fast_random_state(uint64_t state);

}  // namespace olm
