// The key dialogs: a first start without a settings file makes a key through the dialogs (typed
// input and mouse movement fill the entropy bar) and starts with it; the password change; prompts
// asked from another thread wait for the GUI thread and are released by shutdown.
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <thread>

#include "app/entropy_dialog.h"
#include "app/gui_bridge.h"
#include "app/key_dialog.h"
#include "app/password_dialog.h"
#include "identity/key_file.h"
#include "identity/key_generation.h"
#include "identity/key_pair.h"
#include "identity/password_store.h"
#include "shell_fixture.h"

namespace olm {
namespace {

namespace fs = std::filesystem;
constexpr int kLimit = 60000;

// Key presses and mouse moves until the bar is full.
void fill_entropy(EntropyDialog* d) {
  for (int i = 0; d->isVisible() && i < 2 * EntropyCollector::kSteps; ++i) {
    if (i % 2 == 0) {
      QTest::keyClick(d, Qt::Key(Qt::Key_A + i % 26));
    } else {
      const QPointF at(10 + i % 50, 10 + i % 30);
      QMouseEvent move(QEvent::MouseMove, at, d->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(d, &move);
    }
  }
}

}  // namespace

class KeyDialogsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void missing_settings_file_makes_a_key_through_the_dialogs() {
    test::MemoryDatagramNetwork net;
    test::ShellUnderTest first(u"", &net, {}, /*write_profile=*/false);
    int entropy_progress = -1;
    bool asked_generate = false, prompted = false;
    test::DialogAnswerer answerer([&](QWidget* w) {
      if (auto* box = qobject_cast<QMessageBox*>(w)) {
        if (!box->text().startsWith("Can't find settings file:")) return false;
        asked_generate = true;
        QMetaObject::invokeMethod(box, [box] { box->done(QMessageBox::Yes); }, Qt::QueuedConnection);
        return true;
      }
      if (auto* key = qobject_cast<KeyDialog*>(w)) {
        // Different confirmation first: refused, both fields emptied, the dialog stays.
        QTest::keyClicks(key->password_field(), "first secret");
        QTest::keyClicks(key->confirmation_field(), "other secret");
        QTest::keyClicks(key->user_info_field(), " New User");
        QMetaObject::invokeMethod(
            key,
            [key] {
              key->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
              QTest::keyClicks(key->password_field(), "first secret");
              QTest::keyClicks(key->confirmation_field(), "first secret");
              key->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            },
            Qt::QueuedConnection);
        return true;
      }
      if (auto* entropy = qobject_cast<EntropyDialog*>(w)) {
        QMetaObject::invokeMethod(
            entropy,
            [entropy, &entropy_progress] {
              fill_entropy(entropy);
              entropy_progress = entropy->progress();
            },
            Qt::QueuedConnection);
        return true;
      }
      if (auto* prompt = qobject_cast<PasswordDialog*>(w)) {
        prompted = true;
        QTest::keyClicks(prompt->password_field(), "first secret");
        QMetaObject::invokeMethod(prompt, &QDialog::accept, Qt::QueuedConnection);
        return true;
      }
      return false;
    });
    QVERIFY(first.shell->start());
    QVERIFY(asked_generate);
    QCOMPARE(entropy_progress, EntropyCollector::kSteps);
    // "Passwords are different" came first, then the key was made with the second try.
    const std::vector<std::string> boxes = answerer.boxes();
    QCOMPARE(std::count(boxes.begin(), boxes.end(), "Error|Passwords are different"), 1);
    QVERIFY(fs::exists(first.folder / "olm.key"));
    // The new key is the one this start-up loaded; its password was asked for (nothing held).
    const KeyPair key = first.phone().own_key();
    QVERIFY(key.loaded);
    QCOMPARE(user_info_text(key.record), std::string(" New User"));
    QVERIFY(!first.phone().own_address().id.empty());
    QTRY_VERIFY_WITH_TIMEOUT(prompted, kLimit);
    first.shell->shutdown();
    QVERIFY(fs::exists(first.folder / "test.set"));
  }

  void password_change_keeps_the_key_and_takes_the_new_password() {
    test::MemoryDatagramNetwork net;
    test::ShellUnderTest alice(u"Alice Keys", &net);
    test::DialogAnswerer answerer;
    QVERIFY(alice.shell->start());
    const NodeId before = alice.phone().own_address().id;
    QString shown_info;
    bool has_file_field = true, confirmation_hidden = false;
    answerer.set_answer([&](QWidget* w) {
      auto* key = qobject_cast<KeyDialog*>(w);
      if (!key) return false;
      shown_info = key->user_info_field()->text();
      has_file_field = key->file_field() != nullptr;
      QTest::keyClicks(key->old_password_field(), test::kTestPassword);
      // "Show symbols": the confirmation is hidden and not compared.
      key->show_symbols_box()->setChecked(true);
      confirmation_hidden = key->confirmation_field()->isHidden();
      QTest::keyClicks(key->password_field(), "new secret");
      key->user_info_field()->setText("Alice Renamed");
      QMetaObject::invokeMethod(
          key, [key] { key->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click(); },
          Qt::QueuedConnection);
      return true;
    });
    alice.window().action("change_password")->trigger();
    QCOMPARE(shown_info, QStringLiteral("Alice Keys"));
    QVERIFY(!has_file_field);
    QVERIFY(confirmation_hidden);
    QCOMPARE(answerer.boxes(), std::vector<std::string>{"Warning|Wrong user list signature. All authorizations will be ignored"});
    KeyPair on_disk;
    QVERIFY(load_key_file(alice.folder / "olm.key", on_disk));
    QCOMPARE(user_info_text(on_disk.record), std::string("Alice Renamed"));
    QCOMPARE(alice.phone().own_address().id, before);  // same key, same identifier
    uint8_t held[kPasswordBufferBytes];
    const size_t n = alice.phone().passwords().password_get(held);
    QCOMPARE(std::string(reinterpret_cast<char*>(held), n), std::string("new secret"));
    alice.shell->shutdown();
  }

  // A prompt from another thread waits for the GUI thread's answer; after release_waiting every
  // caller returns at once with nothing.
  void prompts_from_other_threads_wait_and_are_released() {
    GuiBridge bridge;
    test::DialogAnswerer answerer([](QWidget* w) {
      auto* prompt = qobject_cast<PasswordDialog*>(w);
      if (!prompt) return false;
      QTest::keyClicks(prompt->password_field(), "typed");
      prompt->remember_box()->setChecked(true);
      QMetaObject::invokeMethod(prompt, &QDialog::accept, Qt::QueuedConnection);
      return true;
    });
    std::atomic<size_t> got{0};
    std::atomic<bool> remembered{false}, done{false};
    std::string typed;
    std::thread worker([&] {
      uint8_t buf[128];
      bool remember = false;
      const size_t n = bridge.ask_password(buf, sizeof buf, remember);
      typed.assign(reinterpret_cast<char*>(buf), n);
      remembered = remember;
      got = n;
      done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done.load(), kLimit);
    worker.join();
    QCOMPARE(typed, std::string("typed"));
    QVERIFY(remembered.load());

    // Nobody answers now: the worker waits until it is released. The prompt runs in a nested
    // event loop, so the release comes from inside it, once the prompt is on screen.
    done = false;
    bool waited_while_shown = false;
    answerer.set_answer([&](QWidget* w) {
      if (!qobject_cast<PasswordDialog*>(w)) return false;
      waited_while_shown = !done.load();
      QMetaObject::invokeMethod(&bridge, [&bridge] { bridge.release_waiting(); }, Qt::QueuedConnection);
      return true;
    });
    std::thread waiting([&] {
      uint8_t buf[128];
      bool remember = false;
      got = bridge.ask_password(buf, sizeof buf, remember);
      done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done.load(), kLimit);
    waiting.join();
    QVERIFY(waited_while_shown);
    QCOMPARE(got.load(), size_t(0));
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() == nullptr, kLimit);  // the prompt closed
    // Later callers do not wait at all.
    bool remember = false;
    std::thread late([&] {
      uint8_t buf[128];
      got = bridge.ask_password(buf, sizeof buf, remember) + 1;
    });
    late.join();
    QCOMPARE(got.load(), size_t(1));
  }
};

}  // namespace olm

QTEST_MAIN(olm::KeyDialogsTest)
#include "key_dialogs_gui_test.moc"
