// A whole telephone for tests: a temporary profile folder with a settings file (an ephemeral port,
// no UPnP), the key file of a test user (password test::kTestPassword), a front end that answers the
// password prompt and records message boxes and reports, and the telephone itself over the socket
// factory given (the in-memory network, or real sockets).
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "identity/key_file.h"
#include "net/dns_resolver.h"
#include "platform/ui_messages.h"
#include "runtime/idle_source.h"
#include "runtime/telephone.h"
#include "store/secret_store.h"
#include "support/key_pairs.h"
#include "support/temp_folder.h"

namespace olm::test {

// Answers every password prompt with the test password (or nothing once told so, or when released)
// and records message boxes. Install it with set_ui_messages.
class TestFrontEnd : public UiMessages {
 public:
  void show_message(const std::string& caption, const std::string& text, MessageIcon) override {
    std::lock_guard g(m_);
    shown_.push_back(caption + "|" + text);
  }
  size_t ask_password(uint8_t* password, size_t capacity, bool&) override {
    std::unique_lock g(m_);
    ++prompts_;
    changed_.notify_all();
    changed_.wait(g, [&] { return !hold_prompts_ || released_; });
    if (released_ || !answer_) return 0;
    const size_t n = std::min(capacity, sizeof kTestPassword - 1);
    std::memcpy(password, kTestPassword, n);
    return n;
  }
  void release_waiting() override {
    std::lock_guard g(m_);
    released_ = true;
    changed_.notify_all();
  }
  // Prompts wait (until release_waiting) while held.
  void hold_prompts(bool hold) {
    std::lock_guard g(m_);
    hold_prompts_ = hold;
    changed_.notify_all();
  }
  void answer(bool yes) {
    std::lock_guard g(m_);
    answer_ = yes;
  }
  bool wait_prompts(int n, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock g(m_);
    return changed_.wait_for(g, limit, [&] { return prompts_ >= n; });
  }
  void reset() {
    std::lock_guard g(m_);
    released_ = false;
    hold_prompts_ = false;
    answer_ = true;
  }
  std::vector<std::string> shown() const {
    std::lock_guard g(m_);
    return shown_;
  }

 private:
  mutable std::mutex m_;
  std::condition_variable changed_;
  std::vector<std::string> shown_;
  int prompts_ = 0;
  bool hold_prompts_ = false, released_ = false, answer_ = true;
};

class NoDnsResolver : public DnsResolver {
 public:
  std::optional<uint32_t> resolve_a(std::string_view) override { return std::nullopt; }
};

// Records what the telephone reports.
class ObserverRecorder : public TelephoneObserver {
 public:
  void startup_begun() override { add("startup_begun"); }
  void startup_finished() override { add("startup_finished"); }
  void key_generation_wanted() override { add("key_generation_wanted"); }
  void status_changed(UserStatus s, bool chosen) override {
    add("status " + std::to_string(int(s)) + (chosen ? " chosen" : ""));
  }
  void peer_found(NodeId id) override {
    std::lock_guard g(m_);
    found_.push_back(id);
  }
  void close_requested() override { add("close_requested"); }
  std::vector<std::string> events() const {
    std::lock_guard g(m_);
    return events_;
  }
  std::vector<NodeId> found() const {
    std::lock_guard g(m_);
    return found_;
  }

 private:
  void add(std::string e) {
    std::lock_guard g(m_);
    events_.push_back(std::move(e));
  }
  mutable std::mutex m_;
  std::vector<std::string> events_;
  std::vector<NodeId> found_;
};

// A profile folder of the test user `name`: settings (port 0, no UPnP, plus `extra_settings` lines)
// and the user's key file.
inline void write_test_profile(const std::filesystem::path& folder, const std::u16string& name,
                               const std::string& extra_settings = {}) {
  std::filesystem::create_directories(folder);
  const KeyPair& kp = key_pair_for(name);
  write_key_file(folder / "olm.key", kp.record, kp.priv);
  write_text(folder / "test.set", "[Network]\nLocalPort=0\nEnableUPnP=0\n" + extra_settings);
}

struct TestTelephone {
  explicit TestTelephone(const std::u16string& user, SocketFactory* sockets, const std::string& extra_settings = {},
                         std::chrono::milliseconds table_tick = std::chrono::milliseconds(0))
      : name(user) {
    write_test_profile(folder.path(), user, extra_settings);
    TelephoneOptions o;
    o.location = {folder / "test.set", folder.path()};
    o.observer = &observer;
    o.secrets = &secrets;
    o.sockets = sockets;
    o.dns = &dns;
    o.idle = &idle;
    o.node_tick = std::chrono::milliseconds(10);
    o.table_tick = table_tick;
    o.refresh_tick = std::chrono::milliseconds(0);
    telephone = std::make_unique<Telephone>(o);
  }
  PeerAddress address() const { return telephone->own_address(); }

  std::u16string name;
  TempFolder folder;
  ObserverRecorder observer;
  MemorySecretStore secrets;
  NoDnsResolver dns;
  ManualIdleSource idle;
  std::unique_ptr<Telephone> telephone;
};

}  // namespace olm::test
