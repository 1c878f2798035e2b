// The password store: holds the key password, once typed, masked inside the secure state, hands it
// to whoever needs it (handshakes, file signing), asks the user when nothing is held (five
// attempts, then the program closes) and forgets it after a number of idle minutes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "base/periodic_thread.h"
#include "identity/password_source.h"
#include "identity/secure_state.h"

namespace olm {

// The two settings the store reads ("Password": "Time" and "Remember").
class PasswordSettings {
 public:
  virtual ~PasswordSettings() = default;
  virtual uint32_t remember_minutes() const = 0;  // 0 = never forget
  virtual bool remember() const = 0;
  virtual void set_remember(bool remember) = 0;
};

// A PasswordSettings of its own, safe to read and write from any thread.
class PlainPasswordSettings : public PasswordSettings {
 public:
  explicit PlainPasswordSettings(uint32_t minutes = 0, bool remember = false) : minutes_(minutes), remember_(remember) {}
  uint32_t remember_minutes() const override { return minutes_.load(); }
  bool remember() const override { return remember_.load(); }
  void set_remember(bool remember) override { remember_.store(remember); }
  void set_remember_minutes(uint32_t minutes) { minutes_.store(minutes); }

 private:
  std::atomic<uint32_t> minutes_;
  std::atomic<bool> remember_;
};

// Holds `count` bytes under a fresh mask with minutes_left = remember_minutes. The caller holds
// the password lock. More than kHeldPasswordBytes bytes are refused: nothing is held then.
void password_store(HeldPassword& held, const uint8_t* bytes, size_t count, uint32_t remember_minutes);

class PasswordStore : public PasswordSource {
 public:
  // close_program: what happens after five wrong passwords (the main window is destroyed).
  PasswordStore(SecureState& secure, PasswordSettings& settings, std::function<void()> close_program = {});
  ~PasswordStore() override;  // stops the idle thread
  PasswordStore(const PasswordStore&) = delete;
  PasswordStore& operator=(const PasswordStore&) = delete;

  // password_store under the password lock, with the remember minutes of the settings.
  void store(const uint8_t* bytes, size_t count);
  // The same with the remember minutes given (the settings loader holds a remembered password for
  // the whole run: 0).
  void store(const uint8_t* bytes, size_t count, uint32_t remember_minutes);
  // After a password change: the new password under a fresh mask; minutes_left stays.
  void replace(const uint8_t* bytes, size_t count);

  // 0 when no key is loaded. Otherwise the held password ("Get password: stored value"), or up to
  // five prompts through UiMessages::ask_password, each checked against the key. The caller wipes
  // dst after use.
  size_t password_get(uint8_t* dst) override;

  // From now on only the calling thread (the one that shuts down) may still ask the user; any other
  // caller gets the held password or nothing.
  void refuse_prompts() {
    allowed_ = std::this_thread::get_id();
    refusing_.store(true);
  }

  // One pass of the idle thread: count a minute down, or forget the password, or re-mask it.
  void idle_pass();
  // Starts the idle thread, one pass per `tick` (a minute in the program).
  void start_idle(std::chrono::milliseconds tick = std::chrono::minutes(1));
  // Stops it and waits for it to end.
  void stop_idle();

 private:
  // Copies the held password into dst; its length, 0 when none is held.
  size_t held_copy(uint8_t* dst);
  bool refused() const { return refusing_.load() && std::this_thread::get_id() != allowed_; }

  SecureState& secure_;
  PasswordSettings& settings_;
  std::function<void()> close_program_;

  PeriodicThread idle_;
  std::mutex prompt_lock_;  // held while the user is asked; taken before the password lock
  std::atomic<uint64_t> prompts_finished_{0};
  std::atomic<bool> refusing_{false};
  std::thread::id allowed_;  // written before refusing_ is set
};

}  // namespace olm
