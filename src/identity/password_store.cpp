/*
 * Keeps the key password inside the secure state as bytes XORed with a random mask, under the
 * password lock, and forms the plain password only in caller buffers. password_get first returns a
 * held password; otherwise it takes the prompt lock so that only one dialog is open at a time, and
 * checks each typed password against the key. The idle thread counts the remember minutes down,
 * then clears the password or draws a new mask. Lock order: the prompt lock is taken before the
 * password lock.
 */
#include "identity/password_store.h"

#include <cstring>

#include "crypto/bignum.h"
#include "crypto/random_pool.h"
#include "identity/key_protection.h"
#include "platform/log.h"
#include "platform/ui_messages.h"

namespace olm {

namespace {

constexpr int kPasswordAttempts = 5;
// The dialog gives at most 127 bytes.
constexpr size_t kTypedPasswordBytes = kHeldPasswordBytes - 1;

// Draws a fresh mask over the held bytes without ever forming the password itself.
void remask(HeldPassword& held) {
  for (uint32_t i = 0; i < held.length; ++i) {
    const uint8_t old_mask = held.mask[i];
    fast_random_bytes(&held.mask[i], 1);
    // masked was p ^ old and becomes p ^ new: with p = 0x41, old 0x0F and new 0x33, 0x4E turns
    // into 0x72.
    held.masked[i] = uint8_t(held.masked[i] ^ old_mask ^ held.mask[i]);
  }
}

void mask_into(HeldPassword& held, const uint8_t* bytes, size_t count) {
  held.length = uint32_t(count);
  fast_random_bytes(held.mask, count);
  for (size_t i = 0; i < count; ++i) held.masked[i] = uint8_t(bytes[i] ^ held.mask[i]);
}

}  // namespace

void password_store(HeldPassword& held, const uint8_t* bytes, size_t count, uint32_t remember_minutes) {
  // The remember minutes are set even when the bytes are refused.
  held.minutes_left = remember_minutes;
  // Too many bytes, or a null pointer with a nonzero count, leaves nothing held; a count of 0 also
  // leaves nothing held.
  if (count > kHeldPasswordBytes || (count > 0 && bytes == nullptr)) {
    std::memset(held.masked, 0, kHeldPasswordBytes);
    held.length = 0;
    return;
  }
  mask_into(held, bytes, count);
}

PasswordStore::PasswordStore(SecureState& secure, PasswordSettings& settings, std::function<void()> close_program)
    : secure_(secure), settings_(settings), close_program_(std::move(close_program)) {}

PasswordStore::~PasswordStore() { stop_idle(); }

void PasswordStore::store(const uint8_t* bytes, size_t count) { store(bytes, count, settings_.remember_minutes()); }

void PasswordStore::store(const uint8_t* bytes, size_t count, uint32_t remember_minutes) {
  std::lock_guard<std::mutex> guard(secure_.password_lock);
  password_store(secure_.password, bytes, count, remember_minutes);
}

void PasswordStore::replace(const uint8_t* bytes, size_t count) {
  std::lock_guard<std::mutex> guard(secure_.password_lock);
  HeldPassword& held = secure_.password;
  // Keeping minutes_left means a password change doesn't restart the forget countdown.
  password_store(held, bytes, count, held.minutes_left);
}

size_t PasswordStore::held_copy(uint8_t* dst) {
  std::lock_guard<std::mutex> guard(secure_.password_lock);
  const HeldPassword& held = secure_.password;
  // dst needs room for held.length bytes, up to kHeldPasswordBytes.
  for (size_t i = 0; i < held.length; ++i) dst[i] = uint8_t(held.masked[i] ^ held.mask[i]);
  return held.length;
}

size_t PasswordStore::password_get(uint8_t* dst) {
  // The key is copied once, so every attempt is checked against the same snapshot.
  const KeyPair key = copy_key(secure_);
  if (!key.loaded) return 0;
  // Fast path without the prompt lock when a password is already held.
  if (const size_t length = held_copy(dst)) {
    log("Main", "Get password: stored value");
    return length;
  }

  // One prompt at a time: a caller that arrives while another asks the user waits for that answer
  // instead of opening a second dialog, and takes it (or gives up with it).
  const uint64_t generation = prompts_finished_.load();
  std::lock_guard<std::mutex> prompting(prompt_lock_);
  if (const size_t length = held_copy(dst)) {
    log("Main", "Get password: stored value");
    return length;
  }
  if (prompts_finished_.load() != generation || refused()) return 0;
  struct Finished {
    std::atomic<uint64_t>& count;
    // Runs on every exit below, including the returns inside the loop, so waiting callers see the
    // prompt as finished.
    ~Finished() { ++count; }
  } finished{prompts_finished_};

  UiMessages* ui = ui_messages();
  for (int attempt = 0; attempt < kPasswordAttempts && !refused(); ++attempt) {
    bool remember = settings_.remember();
    uint8_t typed[kHeldPasswordBytes];
    // With no message interface n stays 0, which acts as a cancel.
    size_t n = ui ? ui->ask_password(typed, kTypedPasswordBytes, remember) : 0;
    if (n > kTypedPasswordBytes) n = kTypedPasswordBytes;
    // Cancelling ends the prompting at once and doesn't use up an attempt.
    if (n == 0) {
      fast_random_bytes(typed, sizeof typed);
      return 0;
    }
    BigNum x;
    const bool right = open_private(x, key.priv, typed, n);
    wipe(x);
    if (right) {
      // A right password is held for the minutes in the settings, and the remember checkbox is
      // saved.
      store(typed, n);
      settings_.set_remember(remember);
      log("Main", "Get password: user is requested");
      std::memcpy(dst, typed, n);
      fast_random_bytes(typed, sizeof typed);
      return n;
    }
    fast_random_bytes(typed, sizeof typed);
    show_message("Password", "Password doesn't match key\nTry again", MessageIcon::warning);
  }
  // Once prompts are refused, stopping early doesn't close the program.
  if (refused()) return 0;
  show_message("Error", "Too many attempts to enter the password\nPROGRAM WILL BE CLOSED", MessageIcon::error);
  log("Main", "USER ENTER WRONG PASSWORD MANY TIMES PROGRAM WILL BE CLOSED");
  if (close_program_) close_program_();
  return 0;
}

void PasswordStore::idle_pass() {
  std::unique_lock<std::mutex> guard(secure_.password_lock);
  HeldPassword& held = secure_.password;
  if (held.minutes_left > 0) {
    --held.minutes_left;
  } else if (held.length > 0 && settings_.remember_minutes() != 0) {
    std::memset(held.masked, 0, kHeldPasswordBytes);
    std::memset(held.mask, 0, kHeldPasswordBytes);
    held.length = 0;
    // The lock is released before logging, so the log call never runs under the password lock.
    guard.unlock();
    log("Main", "Password Cleared");
    return;
  }
  remask(held);
  guard.unlock();
  log("Main", "Password Mixed");
}

// The pass runs on `this`; the destructor stops the thread, so it never outlives the store.
void PasswordStore::start_idle(std::chrono::milliseconds tick) { idle_.start(tick, [this] { idle_pass(); }); }

void PasswordStore::stop_idle() { idle_.stop(); }

}  // namespace olm
