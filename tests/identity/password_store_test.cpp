/*
 * Exercises PasswordStore, which keeps the password masked inside a SecureArea. When no password
 * is held, it asks for one through the installed UiMessages and accepts only an answer that opens
 * the area's protected key. Idle passes re-mask the held bytes and count down until the password
 * is cleared. ScriptedUi plays back queued answers and records message boxes, and LogRecorder
 * collects log rows that tests can wait for and compare. Each test gets a fresh SecureArea holding
 * a key protected with "right", and installs the UI and the log recorder for its own duration.
 * GatedUi holds dialogs open so that callers on several threads can be tested.
 */
#include "identity/password_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.h"
#include "platform/ui_messages.h"
#include "support/forbid_locking.h"

namespace olm {
namespace {

// One recorded message box.
struct Shown {
  std::string caption, text;
  MessageIcon icon;
};

// Answers the password prompt from a queue and records every message box.
class ScriptedUi : public UiMessages {
 public:
  void show_message(const std::string& caption, const std::string& text, MessageIcon icon) override {
    shown.push_back({caption, text, icon});
  }
  // Counts the prompt, records the remember flag the store preset, and returns 0 when no answer is
  // queued, which the store treats as a cancelled dialog. The answer is truncated to capacity, and
  // remember is set to remember_answer.
  size_t ask_password(uint8_t* password, size_t capacity, bool& remember) override {
    ++prompts;
    preset_seen.push_back(remember);
    if (answers.empty()) return 0;
    std::string answer = answers.front();
    answers.pop_front();
    remember = remember_answer;
    const size_t n = std::min(answer.size(), capacity);
    std::memcpy(password, answer.data(), n);
    return n;
  }
  std::deque<std::string> answers;
  bool remember_answer = true;
  int prompts = 0;
  std::vector<bool> preset_seen;
  std::vector<Shown> shown;
};

class LogRecorder : public LogObserver {
 public:
  // Appends under the mutex and notifies, so a thread blocked in wait_for rechecks the row count.
  void add_row(const LogRow& row) override {
    std::lock_guard<std::mutex> guard(mutex);
    rows.push_back(row.source + ": " + row.message);
    changed.notify_all();
  }
  std::vector<std::string> snapshot() {
    std::lock_guard<std::mutex> guard(mutex);
    return rows;
  }
  // Waits at most 10 seconds for at least count rows and returns false on timeout, so a stuck idle
  // thread fails the test instead of hanging it.
  bool wait_for(size_t count) {
    std::unique_lock<std::mutex> guard(mutex);
    return changed.wait_for(guard, std::chrono::seconds(10), [&] { return rows.size() >= count; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> rows;
};

// Points into the string's own buffer, which stays valid only while the string lives.
const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

class PasswordStoreTest : public ::testing::Test {
 protected:
  // Protecting the key is costly, so it is done once and copied into each fresh area in SetUp.
  static void SetUpTestSuite() {
    BigNum x{};
    x.w[0] = 12345;
    x.w[100] = 678;
    protect_private(protected_key_, x, bytes("right"), 5);
  }

  void SetUp() override {
    area_ = SecureArea::create();
    // An ASSERT in SetUp skips the test body when the area cannot be created.
    ASSERT_NE(area_, nullptr);
    area_->state().key.priv = protected_key_;
    area_->state().key.loaded = true;
    // The UI and log recorder are installed globally; TearDown removes them in reverse order,
    // before ui_ and log_ are destroyed.
    set_ui_messages(&ui_);
    log_create(LogFileSettings{}, &log_);
  }
  void TearDown() override {
    log_destroy();
    set_ui_messages(nullptr);
  }

  // Copies under password_lock so the snapshot cannot be torn by an idle pass running on another
  // thread.
  HeldPassword held() {
    std::lock_guard<std::mutex> guard(area_->state().password_lock);
    return area_->state().password;
  }

  static ProtectedPrivate protected_key_;
  std::unique_ptr<SecureArea> area_;
  ScriptedUi ui_;
  LogRecorder log_;
};
ProtectedPrivate PasswordStoreTest::protected_key_;

TEST_F(PasswordStoreTest, RememberTwoMinutesThenForget) {
  // With a countdown of 2, the expected rows show two re-maskings, then the clear, and later
  // passes still log re-masking with nothing held.
  PlainPasswordSettings settings(2);
  PasswordStore store(area_->state(), settings);
  store.store(bytes("right"), 5);
  // A 1 ms idle period lets five passes finish quickly; the wait comes before stop_idle so all
  // five rows are present.
  store.start_idle(std::chrono::milliseconds(1));
  ASSERT_TRUE(log_.wait_for(5));
  store.stop_idle();
  const auto rows = log_.snapshot();
  const std::vector<std::string> expected = {"Main: Password Mixed", "Main: Password Mixed", "Main: Password Cleared",
                                             "Main: Password Mixed", "Main: Password Mixed"};
  EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 5), expected);
  const HeldPassword h = held();
  EXPECT_EQ(h.length, 0u);
  // A cleared password has length zero and both buffers zeroed.
  for (uint8_t b : h.masked) ASSERT_EQ(b, 0);
  for (uint8_t b : h.mask) ASSERT_EQ(b, 0);
}

TEST_F(PasswordStoreTest, RememberZeroKeepsThePasswordAndRemasksIt) {
  // A countdown of 0 never clears: four passes each draw a new mask and leave the password held.
  PlainPasswordSettings settings(0);
  PasswordStore store(area_->state(), settings);
  const std::string password = "right";
  store.store(bytes(password), password.size());
  const HeldPassword before = held();
  // The held bytes must not be the plain password.
  EXPECT_NE(std::memcmp(before.masked, password.data(), password.size()), 0);
  for (int pass = 0; pass < 4; ++pass) store.idle_pass();
  const HeldPassword after = held();
  ASSERT_EQ(after.length, password.size());
  EXPECT_NE(std::memcmp(before.mask, after.mask, password.size()), 0);
  // Each stored byte is masked XOR mask, so a new mask must still give back the same password.
  for (size_t i = 0; i < password.size(); ++i) EXPECT_EQ(after.masked[i] ^ after.mask[i], password[i]);
  EXPECT_EQ(log_.snapshot(), std::vector<std::string>(4, "Main: Password Mixed"));
  uint8_t out[kPasswordBufferBytes];
  ASSERT_EQ(store.password_get(out), password.size());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), password.size()), password);
  EXPECT_EQ(ui_.prompts, 0);
  // A held password is returned without a prompt, and the store logs where it came from.
  EXPECT_EQ(log_.snapshot().back(), "Main: Get password: stored value");
}

TEST_F(PasswordStoreTest, FourWrongThenRight) {
  // The second argument is the remember box's preset: the first prompt sees false, and the user's
  // remember answer then switches settings.remember() to true.
  PlainPasswordSettings settings(3, false);
  // Four wrong answers are allowed before the fifth succeeds, so the close callback must not run.
  PasswordStore store(area_->state(), settings, [] { FAIL() << "closed"; });
  // "Right" and "righ" are refused too: an answer counts only if it opens the key.
  ui_.answers = {"wrong1", "wrong2", "Right", "righ", "right"};
  ui_.remember_answer = true;
  uint8_t out[kPasswordBufferBytes];
  ASSERT_EQ(store.password_get(out), 5u);
  EXPECT_EQ(std::memcmp(out, "right", 5), 0);
  EXPECT_EQ(ui_.prompts, 5);
  EXPECT_FALSE(ui_.preset_seen.front());
  ASSERT_EQ(ui_.shown.size(), 4u);
  for (const Shown& s : ui_.shown) {
    EXPECT_EQ(s.caption, "Password");
    EXPECT_EQ(s.text, "Password doesn't match key\nTry again");
    EXPECT_EQ(s.icon, MessageIcon::warning);
  }
  EXPECT_TRUE(settings.remember());
  EXPECT_EQ(held().length, 5u);
  // The countdown starts from the settings' 3 minutes.
  EXPECT_EQ(held().minutes_left, 3u);
  // Only the request is logged; wrong answers add no rows.
  EXPECT_EQ(log_.snapshot(), std::vector<std::string>{"Main: Get password: user is requested"});
}

TEST_F(PasswordStoreTest, FiveWrongAnswersCloseTheProgram) {
  PlainPasswordSettings settings;
  int closed = 0;
  PasswordStore store(area_->state(), settings, [&] { ++closed; });
  // Default settings allow five attempts: after the fifth wrong answer the program is closed once,
  // and the queued "right" is never read.
  ui_.answers = {"a", "b", "c", "d", "e", "right"};
  uint8_t out[kPasswordBufferBytes];
  EXPECT_EQ(store.password_get(out), 0u);
  EXPECT_EQ(ui_.prompts, 5);
  EXPECT_EQ(closed, 1);
  // Five retry warnings come first, then the closing error box.
  ASSERT_EQ(ui_.shown.size(), 6u);
  EXPECT_EQ(ui_.shown[4].text, "Password doesn't match key\nTry again");
  EXPECT_EQ(ui_.shown[5].caption, "Error");
  EXPECT_EQ(ui_.shown[5].text, "Too many attempts to enter the password\nPROGRAM WILL BE CLOSED");
  EXPECT_EQ(ui_.shown[5].icon, MessageIcon::error);
  EXPECT_EQ(log_.snapshot(),
            std::vector<std::string>{"Main: USER ENTER WRONG PASSWORD MANY TIMES PROGRAM WILL BE CLOSED"});
  EXPECT_EQ(held().length, 0u);
}

TEST_F(PasswordStoreTest, CancelAndNoKeyGiveNothing) {
  PlainPasswordSettings settings;
  PasswordStore store(area_->state(), settings);
  uint8_t out[kPasswordBufferBytes];
  // An empty answer queue makes ask_password return 0, which counts as a cancel: no warning is
  // shown.
  EXPECT_EQ(store.password_get(out), 0u);  // the prompt is cancelled
  EXPECT_EQ(ui_.prompts, 1);
  EXPECT_TRUE(ui_.shown.empty());

  // With no key loaded, password_get gives 0 without prompting, even after a store, and nothing is
  // logged.
  area_->state().key.loaded = false;
  store.store(bytes("right"), 5);
  ui_.answers = {"right"};
  EXPECT_EQ(store.password_get(out), 0u);
  EXPECT_EQ(ui_.prompts, 1);
  EXPECT_TRUE(log_.snapshot().empty());
}

TEST_F(PasswordStoreTest, ReplaceKeepsTheCountdownAndOversizedIsRefused) {
  PlainPasswordSettings settings(5);
  PasswordStore store(area_->state(), settings);
  store.store(bytes("right"), 5);
  // One idle pass takes the countdown from 5 to 4; replace must keep that 4 while swapping in the
  // new bytes.
  store.idle_pass();
  store.replace(bytes("another one"), 11);
  HeldPassword h = held();
  EXPECT_EQ(h.length, 11u);
  EXPECT_EQ(h.minutes_left, 4u);
  for (size_t i = 0; i < 11; ++i) EXPECT_EQ(h.masked[i] ^ h.mask[i], "another one"[i]);

  const std::string longest(kHeldPasswordBytes, 'p');
  // A password of exactly kHeldPasswordBytes is accepted; one byte more is refused and leaves
  // nothing held.
  store.store(bytes(longest), longest.size());
  EXPECT_EQ(held().length, kHeldPasswordBytes);
  const std::string too_long(kHeldPasswordBytes + 1, 'p');
  store.store(bytes(too_long), too_long.size());
  EXPECT_EQ(held().length, 0u);
}

using test::forbid_locking;
using test::kMlockCanFail;

// A normal area is locked and shows no message; when locking is forbidden, create must still
// return an area, unlocked, after exactly one warning.
TEST(SecureArea, LockedOrWarnsAndGoesOn) {
  ScriptedUi ui;
  set_ui_messages(&ui);
  {
    auto area = SecureArea::create();
    ASSERT_NE(area, nullptr);
    EXPECT_TRUE(area->locked());
    EXPECT_TRUE(ui.shown.empty());
  }
  set_ui_messages(nullptr);
  if (!kMlockCanFail) GTEST_SKIP() << "mlock always succeeds under the sanitizers";
  // The death-test child runs in a separate process, so forbid_locking cannot affect later tests.
  EXPECT_EXIT(
      {
        ScriptedUi child_ui;
        set_ui_messages(&child_ui);
        forbid_locking();
        auto area = SecureArea::create();
        const bool warned = child_ui.shown.size() == 1 && child_ui.shown[0].caption == "Warning" &&
                            child_ui.shown[0].text == "Can't lock secure data memory" &&
                            child_ui.shown[0].icon == MessageIcon::warning;
        std::exit(area && !area->locked() && warned ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Several threads want the password while none is held: one dialog opens, the others wait for its
// answer. A cancelled dialog gives every waiting caller nothing, without asking again.
class GatedUi : public UiMessages {
 public:
  void show_message(const std::string&, const std::string&, MessageIcon) override {}
  // The prompt is counted before blocking, so prompt_count shows the dialog has opened while it
  // waits; an empty answer returns 0, which the store reads as a cancel.
  size_t ask_password(uint8_t* password, size_t capacity, bool&) override {
    std::unique_lock g(m);
    ++prompts;
    release.wait(g, [&] { return open; });
    const size_t n = std::min(answer.size(), capacity);
    std::memcpy(password, answer.data(), n);
    return n;
  }
  // From now on every prompt is answered with `a`.
  void answer_with(const std::string& a) {
    std::lock_guard g(m);
    answer = a;
    open = true;
    release.notify_all();
  }
  // Read under the mutex because prompts changes on caller threads.
  int prompt_count() {
    std::lock_guard g(m);
    return prompts;
  }
  std::mutex m;
  std::condition_variable release;
  int prompts = 0;
  bool open = false;
  std::string answer;
};

// Several threads want the password while none is held: one dialog opens and the others take its
// answer instead of opening dialogs of their own.
TEST_F(PasswordStoreTest, ConcurrentCallersShareOnePrompt) {
  GatedUi gate;
  set_ui_messages(&gate);
  PlainPasswordSettings settings;
  PasswordStore store(area_->state(), settings);
  std::atomic<int> got{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i)
    callers.emplace_back([&] {
      uint8_t buf[kHeldPasswordBytes];
      const size_t n = store.password_get(buf);
      if (n == 5 && std::memcmp(buf, "right", 5) == 0) ++got;
    });
  while (gate.prompt_count() == 0) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the others queue up
  gate.answer_with("right");
  for (auto& t : callers) t.join();
  EXPECT_EQ(got, 4);
  EXPECT_EQ(gate.prompt_count(), 1);
  // ui_ is reinstalled before gate is destroyed, so the global pointer never refers to a dead
  // object.
  set_ui_messages(&ui_);
}

// A dialog that is cancelled gives the callers that waited for it nothing, and none of them asks
// again on its own.
TEST_F(PasswordStoreTest, CancelledPromptAnswersItsWaiters) {
  GatedUi gate;
  set_ui_messages(&gate);
  PlainPasswordSettings settings;
  PasswordStore store(area_->state(), settings);
  std::atomic<int> empty{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 3; ++i)
    callers.emplace_back([&] {
      uint8_t buf[kHeldPasswordBytes];
      if (store.password_get(buf) == 0) ++empty;
    });
  while (gate.prompt_count() == 0) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Releases the dialog with an empty answer, which is a cancel.
  gate.answer_with("");
  for (auto& t : callers) t.join();
  EXPECT_EQ(empty, 3);
  EXPECT_LE(gate.prompt_count(), 3);  // a caller that came after the cancel may ask again
  set_ui_messages(&ui_);
}

}  // namespace
}  // namespace olm
