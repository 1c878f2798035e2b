// The desktop shell over whole telephones on the in-memory network.
#include <QAction>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>

#include "app/contact_actions.h"
#include "app/contact_list_view.h"
#include "app/log_window.h"
#include "app/single_instance.h"
#include "app/small_dialogs.h"
#include "identity/file_signature.h"
#include "net/secured_receiver.h"
#include "net/udp_node.h"
#include "shell_fixture.h"
#include "store/stored_lists.h"
#include "support/node_test_util.h"

namespace olm {
namespace {

namespace fs = std::filesystem;
constexpr int kLimit = 20000;  // ms: generous, the machine may be loaded

QStringList log_messages(LogWindow* log) {
  QStringList out;
  for (int i = 0; i < log->list()->topLevelItemCount(); ++i) out << log->list()->topLevelItem(i)->text(2);
  return out;
}

QStringList menu_texts(const QMenu* menu) {
  QStringList out;
  for (QAction* a : menu->actions())
    if (!a->isSeparator()) out << a->text();
  return out;
}

}  // namespace

class ShellTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Start-up: online, the log window fed (Bootstrap runs first), the menus; shutdown leaves every
  // file behind, with a fresh signature of the contacts.
  void starts_in_order_and_saves_at_shutdown() {
    test::MemoryDatagramNetwork net;
    test::ShellUnderTest alice(u"Alice Shell", &net);
    test::DialogAnswerer answerer;
    QVERIFY(alice.shell->start());
    MainWindow& w = alice.window();
    QCOMPARE(w.windowTitle(), QStringLiteral("OLM Telephone - online"));
    QVERIFY(w.isVisible());
    QVERIFY(w.action("online")->isChecked());
    QTRY_VERIFY_WITH_TIMEOUT(log_messages(w.log_window()).contains("Bootstrap started"), kLimit);
    QVERIFY(!w.log_window()->isVisible());  // created hidden
    // No signature yet: the warning came up as a message box over the window.
    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes().size(), size_t(1), kLimit);
    QCOMPARE(answerer.boxes()[0], std::string("Warning|Wrong user list signature. All authorizations will be ignored"));
    QCOMPARE(menu_texts(w.tray_menu()), (QStringList{"OLM Telephone", "About", "Exit"}));
    QCOMPARE(w.action("bootstrap")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_B));
    QCOMPARE(w.action("settings")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
    QCOMPARE(w.action("generate_key")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_G));
    QCOMPARE(w.action("view_help")->shortcut(), QKeySequence(Qt::Key_F1));
    QCOMPARE(w.action("exit")->shortcut(), QKeySequence(Qt::ALT | Qt::Key_F4));

    // The close box hides; the menu's Exit shuts down.
    w.close();
    QVERIFY(!w.isVisible());
    QVERIFY(alice.phone().running());
    w.action("show_log")->trigger();
    QVERIFY(w.log_window()->isVisible());
    alice.phone().lists().add_contact(PeerAddress{test::make_id(9), 1, 2}, u"Bob", u"Bob", 1);
    QVERIFY(alice.phone().save_contacts());
    w.action("exit")->trigger();
    QVERIFY(!alice.phone().running());
    for (const char* f : {"test.set", "user.xml", "downloads.xml", "seed.bin", "likes.xml", "likes.xml.sig"})
      QVERIFY2(fs::exists(alice.folder / f), f);
    QVERIFY(verify_file(alice.folder / "likes.xml", test::key_pair_for(u"Alice Shell").record));
  }

  // A second start on the same profile finds the lock taken and raises the running window.
  void second_instance_raises_the_first() {
    test::MemoryDatagramNetwork net;
    test::ShellUnderTest alice(u"Alice Shell", &net);
    test::DialogAnswerer answerer;
    auto first = std::make_unique<SingleInstance>(alice.folder.path());
    QCOMPARE(first->claim(), SingleInstance::Claim::first);
    QObject::connect(first.get(), &SingleInstance::raise_requested, &alice.window(),
                     [&] { alice.window().show_normal_and_raise(); });
    QVERIFY(alice.shell->start());
    alice.window().close();
    QVERIFY(!alice.window().isVisible());

    SingleInstance second(alice.folder.path());
    QCOMPARE(second.claim(), SingleInstance::Claim::running);
    QVERIFY(second.raise_running());
    QTRY_VERIFY_WITH_TIMEOUT(alice.window().isVisible(), kLimit);
    alice.shell->shutdown();
    // The lock goes with the first instance; a later start is the first again.
    QCOMPARE(SingleInstance(alice.folder.path()).claim(), SingleInstance::Claim::running);
    first.reset();
    QCOMPARE(SingleInstance(alice.folder.path()).claim(), SingleInstance::Claim::first);
  }

  // Rows follow the contacts by identifier, sorted by name; the selected contact stays selected
  // while rows before it come and go; an untrusted contact shows icon 2.
  void contact_list_refresh_keeps_the_selection() {
    test::MemoryDatagramNetwork net;
    test::ShellUnderTest alice(u"Alice Shell", &net);
    test::DialogAnswerer answerer;
    QVERIFY(alice.shell->start());
    Telephone& t = alice.phone();
    ContactListView* view = alice.window().contacts();
    t.lists().add_contact(PeerAddress{test::make_id(2), 0x0A000002, 2000}, u"Bob", u"Bob", 0);
    t.lists().add_contact(PeerAddress{test::make_id(3), 0x0A000003, 3000}, u"Carol", u"Carol", 1);
    t.refresh_tick();
    QTRY_COMPARE_WITH_TIMEOUT(view->topLevelItemCount(), 2, kLimit);
    QCOMPARE(view->topLevelItem(1)->text(ContactListView::kName), QStringLiteral("Carol"));
    QCOMPARE(view->topLevelItem(1)->text(ContactListView::kIp), QStringLiteral("10.0.0.3"));
    QCOMPARE(view->topLevelItem(1)->text(ContactListView::kPort), QStringLiteral("3000"));
    QCOMPARE(view->topLevelItem(1)->text(ContactListView::kId), QString::fromStdString(test::make_id(3).text()));
    QCOMPARE(view->topLevelItem(0)->data(0, ContactListView::kIconRole).toInt(), 2);  // not authorised
    QCOMPARE(view->topLevelItem(1)->data(0, ContactListView::kIconRole).toInt(), 1);  // authorised, offline
    QVERIFY(view->select_id(test::make_id(3)));

    // Bob goes, Aaron comes in before Carol; no display name shows the announced one.
    t.lists().remove_contact(test::make_id(2));
    t.lists().add_contact(PeerAddress{test::make_id(4), 0x0A000004, 4000}, std::nullopt, u"Aaron", 0);
    t.refresh_tick();
    QTRY_COMPARE_WITH_TIMEOUT(view->topLevelItem(0)->text(0), QStringLiteral("Aaron"), kLimit);
    QCOMPARE(view->topLevelItemCount(), 2);
    QCOMPARE(view->selected_id(), std::optional<NodeId>(test::make_id(3)));
    QCOMPARE(view->selectedItems().size(), 1);

    // The contact menu of a trusted contact offers Deauthorize first; Rename to an empty name.
    std::unique_ptr<QMenu> menu(alice.window().build_contact_menu(PeerAddress{test::make_id(3), 0, 0}, nullptr));
    QCOMPARE(menu_texts(menu.get()), (QStringList{"Deauthorize", "Remove from list", "Request Connection", "Rename",
                                                  "Send file", "Info"}));
    answerer.set_answer([](QWidget* w) {
      auto* rename = qobject_cast<RenameDialog*>(w);
      if (!rename) return false;
      rename->name_field()->clear();
      QMetaObject::invokeMethod(rename, &QDialog::accept, Qt::QueuedConnection);
      return true;
    });
    alice.window().run_contact_command(ContactCommand::rename, PeerAddress{test::make_id(3), 0, 0});
    QCOMPARE(t.lists().find_contact(test::make_id(3))->name, std::optional<std::u16string>(u""));
    // Removing the last contacts empties the view at the next tick.
    alice.window().run_contact_command(ContactCommand::remove, PeerAddress{test::make_id(3), 0, 0});
    alice.window().run_contact_command(ContactCommand::remove, PeerAddress{test::make_id(4), 0, 0});
    t.refresh_tick();
    QTRY_COMPARE_WITH_TIMEOUT(view->topLevelItemCount(), 0, kLimit);
    alice.shell->shutdown();
  }

  // Away by choice and by idle time: the title, the Status menu, and the status a peer sees.
  // Then a connection request from that peer, accepted, makes it a contact.
  void away_online_and_a_connection_request() {
    test::MemoryDatagramNetwork net;
    test::ShellUnderTest alice(u"Alice Shell", &net, "[Privacy]\nAwayTimeout=1\n");
    test::TestTelephone bob(u"Bob Shell", &net, test::kRememberLines);
    test::remember_test_password(bob.secrets);
    test::DialogAnswerer answerer;
    QVERIFY(alice.shell->start());
    QVERIFY(bob.telephone->start());
    MainWindow& w = alice.window();
    const NodeId alice_id = alice.phone().own_address().id;

    // A session between them; Bob sees Alice online. Traffic goes both ways, so Bob hears Alice's
    // away bit.
    PeerAddress to_alice = alice.phone().own_address();
    PeerAddress to_bob = bob.telephone->own_address();
    const uint8_t probe[4] = {9, 9, 9, 9};
    auto exchange = [&] {
      bob.telephone->node().send_secured(to_alice, MSG_TRANSFER, probe, 4);
      alice.phone().node().send_secured(to_bob, MSG_TRANSFER, probe, 4);
    };
    QTRY_VERIFY_WITH_TIMEOUT((exchange(),
                              bob.telephone->node().status(alice_id) == 1),
                             kLimit);

    w.action("away")->trigger();
    QCOMPARE(w.windowTitle(), QStringLiteral("OLM Telephone - away"));
    QVERIFY(w.action("away")->isChecked());
    QTRY_VERIFY_WITH_TIMEOUT((exchange(),
                              bob.telephone->node().status(alice_id) == 2),
                             kLimit);
    alice.idle.minutes = 0;
    alice.phone().refresh_tick();  // chosen away ignores the idle time
    QCOMPARE(w.windowTitle(), QStringLiteral("OLM Telephone - away"));

    w.action("online")->trigger();
    QCOMPARE(w.windowTitle(), QStringLiteral("OLM Telephone - online"));
    QTRY_VERIFY_WITH_TIMEOUT((exchange(),
                              bob.telephone->node().status(alice_id) == 1),
                             kLimit);

    // Idle for the away time: away in the title, the Status menu left alone; input brings it back.
    alice.idle.minutes = 1;
    alice.phone().refresh_tick();
    QCOMPARE(w.windowTitle(), QStringLiteral("OLM Telephone - away"));
    QVERIFY(w.action("online")->isChecked());
    alice.idle.minutes = 0;
    alice.phone().refresh_tick();
    QCOMPARE(w.windowTitle(), QStringLiteral("OLM Telephone - online"));

    // Bob asks to be added; Alice's dialog names him, and Ok adds him untrusted.
    const PeerAddress bob_address = bob.telephone->own_address();
    QTRY_VERIFY_WITH_TIMEOUT((send_connection_request(*bob.telephone, to_alice),
                              w.findChild<ConnectionRequestDialog*>() != nullptr),
                             kLimit);
    ConnectionRequestDialog* request = w.findChild<ConnectionRequestDialog*>();
    QVERIFY(request->isVisible());
    QVERIFY(request->text().startsWith("Do you accept connection request from user:\nName: Bob Shell\nID: " +
                                       QString::fromStdString(bob_address.id.text())));
    QVERIFY(!alice.phone().lists().find_contact(bob_address.id));
    request->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    const auto contact = alice.phone().lists().find_contact(bob_address.id);
    QVERIFY(contact.has_value());
    QCOMPARE(contact->trust, uint8_t(0));
    QCOMPARE(contact->name, std::optional<std::u16string>(u"Bob Shell"));
    QVERIFY(fs::exists(alice.folder / "likes.xml"));

    bob.telephone->shutdown();
    alice.shell->shutdown();
  }

  // "My information" shows the user, online and authorised, even while away.
  void my_information_while_away() {
    test::MemoryDatagramNetwork net;
    test::ShellUnderTest alice(u"Alice Shell", &net);
    test::DialogAnswerer answerer;
    QVERIFY(alice.shell->start());
    alice.window().action("away")->trigger();
    alice.window().action("my_information")->trigger();
    InfoWindow* info = alice.window().info_window();
    QVERIFY(info);
    QCOMPARE(info->field("name"), QStringLiteral("Alice Shell"));
    QCOMPARE(info->field("status"), QStringLiteral("ONLINE"));
    QCOMPARE(info->field("authorised"), QStringLiteral("YES"));
    QCOMPARE(info->field("address"), QStringLiteral("127.0.0.1 : 31265"));
    // A second Info window replaces the first.
    QPointer<InfoWindow> first = info;
    alice.window().action("my_information")->trigger();
    QVERIFY(first.isNull());
    alice.shell->shutdown();
  }
};

}  // namespace olm

QTEST_MAIN(olm::ShellTest)
#include "shell_gui_test.moc"
