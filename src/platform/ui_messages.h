// Message boxes and prompts that the core asks for. The desktop shell implements this with real
// dialogs; the headless peer and the tests implement it directly. The core never includes Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace olm {

enum class MessageIcon { error, warning, information, question };

// Answers of a question box.
enum class MessageAnswer { ok, yes, no, cancel };

class UiMessages {
 public:
  virtual ~UiMessages() = default;

  // A message box: caption, text, icon. Returns when the user has dismissed it.
  virtual void show_message(const std::string& caption, const std::string& text, MessageIcon icon) = 0;

  // A yes/no question box.
  virtual MessageAnswer ask_yes_no(const std::string& caption, const std::string& text) {
    show_message(caption, text, MessageIcon::question);
    return MessageAnswer::no;
  }

  // The password dialog: fills `password` with at most `capacity` bytes and returns their count;
  // 0 for Cancel or an empty password. `remember` holds the preset of the "Remember" box on entry
  // and the user's choice on return.
  virtual size_t ask_password(uint8_t* password, size_t capacity, bool& remember) {
    (void)password;
    (void)capacity;
    (void)remember;
    return 0;
  }
  // From now on, every call that waits for the user (a message box, a question, the password
  // dialog) returns at once as if dismissed or cancelled, and so does every call already waiting.
  // Shutdown calls this before it stops the threads that may be waiting, so it never waits for a
  // window that waits for it.
  virtual void release_waiting() {}
};

// The process-wide receiver of message boxes. Without one, messages are dropped.
void set_ui_messages(UiMessages* sink);
UiMessages* ui_messages();

// Shows a message through the installed receiver, if any.
void show_message(const std::string& caption, const std::string& text, MessageIcon icon);

}  // namespace olm
