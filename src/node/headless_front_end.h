// The front end of the headless peer: message boxes go to standard error, the log to standard
// output, the password prompt is answered with the password read at start, and every question is
// answered "No" (unless told otherwise). It never waits for anybody.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/ui_messages.h"
#include "runtime/telephone_observer.h"
#include "voice/call_events.h"
#include "voice/call_session_events.h"

namespace olm {

class HeadlessFrontEnd final : public UiMessages,
                               public LogObserver,
                               public TelephoneObserver,
                               public CallEvents,
                               public CallSessionEvents {
 public:
  HeadlessFrontEnd() = default;
  ~HeadlessFrontEnd() override;

  // The password handed to every prompt (wiped at destruction); the answer to yes/no questions.
  void set_password(std::string password) { password_ = std::move(password); }
  void set_yes(bool yes) { yes_ = yes; }
  // Prints log rows to standard output.
  void set_echo_log(bool echo) { echo_log_ = echo; }

  void show_message(const std::string& caption, const std::string& text, MessageIcon icon) override;
  MessageAnswer ask_yes_no(const std::string& caption, const std::string& text) override;
  size_t ask_password(uint8_t* password, size_t capacity, bool& remember) override;
  void add_row(const LogRow& row) override;

  void close_requested() override;
  void peer_found(NodeId id) override;

  // Call traffic from a peer without an open call: queued for the main thread to open one.
  void open_call(PeerAddress from) override;
  std::vector<PeerAddress> take_calls_to_open();
  void chat_line_received(WindowHandle call, std::u16string text) override;
  // A peer rings: queued for the main thread to answer or refuse.
  void call_ring(WindowHandle call) override;
  std::vector<WindowHandle> take_rings();
  void chat_line_delivered(WindowHandle call, uint64_t start, uint64_t end) override;
  int lines_delivered() const { return delivered_.load(); }

  // Error-icon messages seen so far.
  std::vector<std::string> errors() const;
  bool close_wanted() const { return close_.load(); }

 private:
  mutable std::mutex lock_;
  std::string password_;
  bool yes_ = false;
  bool echo_log_ = true;
  std::atomic<bool> close_{false};
  std::vector<std::string> errors_;
  std::vector<PeerAddress> calls_to_open_;
  std::vector<WindowHandle> rings_;
  std::atomic<int> delivered_{0};
};

// Reads a password from a file descriptor or a file: at most 128 bytes, one trailing line break
// dropped. False with `error` set when it cannot be read, is empty or is too long.
bool read_password(int fd, std::string& out, std::string& error);
bool read_password_file(const std::string& path, std::string& out, std::string& error);

}  // namespace olm
