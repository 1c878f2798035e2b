// A whole desktop shell for GUI tests: a test user's profile (the password remembered in a memory
// secret store, so start-up asks nothing), the in-memory network, an idle time the test sets, no
// timers of its own (the test ticks), and a helper that answers the modal dialogs that come up.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell.h"
#include "runtime/idle_source.h"
#include "store/secret_store.h"
#include "store/settings.h"
#include "support/key_pairs.h"
#include "support/memory_datagram_network.h"
#include "support/test_telephone.h"

namespace olm::test {

// Remembered password and settings lines that go with it.
inline const std::string kRememberLines = "[Password]\nRemember=1\n";

inline void remember_test_password(SecretStore& secrets) {
  secrets.put(kRememberedPasswordSecret, reinterpret_cast<const uint8_t*>(kTestPassword), sizeof kTestPassword - 1);
}

struct ShellUnderTest {
  ShellUnderTest(const std::u16string& user, SocketFactory* sockets, const std::string& extra_settings = {},
                 bool write_profile = true) {
    if (write_profile) write_test_profile(folder.path(), user, kRememberLines + extra_settings);
    remember_test_password(secrets);
    ShellOptions o;
    o.location = {folder / "test.set", folder.path()};
    o.secrets = &secrets;
    o.idle = &idle;
    o.sockets = sockets;
    o.dns = &dns;
    o.node_tick = std::chrono::milliseconds(10);
    o.table_tick = std::chrono::milliseconds(0);
    o.refresh_tick = std::chrono::milliseconds(0);
    o.tray = false;
    shell = std::make_unique<Shell>(o);
  }
  Telephone& phone() { return shell->telephone(); }
  MainWindow& window() { return shell->window(); }

  TempFolder folder;
  MemorySecretStore secrets;
  ManualIdleSource idle;
  NoDnsResolver dns;
  std::unique_ptr<Shell> shell;
};

// While it lives, every modal dialog that comes up is offered to `answer` (polled on the GUI
// thread); message boxes it does not take are recorded and closed with their default answer.
class DialogAnswerer {
 public:
  using Answer = std::function<bool(QWidget*)>;
  explicit DialogAnswerer(Answer answer = {}) : answer_(std::move(answer)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start();
  }
  std::vector<std::string> boxes() const { return boxes_; }
  void set_answer(Answer a) { answer_ = std::move(a); }

 private:
  void poll() {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || !w->isVisible() || w == last_) return;
    if (answer_ && answer_(w)) {
      last_ = w;
      return;
    }
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
      boxes_.push_back((box->windowTitle() + "|" + box->text()).toStdString());
      last_ = w;
      QMetaObject::invokeMethod(box, [box] { box->done(box->standardButtons() & QMessageBox::Yes ? QMessageBox::Yes : QMessageBox::Ok); }, Qt::QueuedConnection);
    }
  }
  Answer answer_;
  QTimer timer_;
  QPointer<QWidget> last_;
  std::vector<std::string> boxes_;
};

}  // namespace olm::test
