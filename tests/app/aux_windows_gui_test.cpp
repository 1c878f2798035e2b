// The network, node table, downloads and find windows, and the settings sheet with its audio page,
// over whole telephones on the in-memory network.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "app/audio_page.h"
#include "app/downloads_window.h"
#include "app/open_policy.h"
#include "app/peer_windows.h"
#include "app/settings_sheet.h"
#include "identity/key_file.h"
#include "net/secured_receiver.h"
#include "net/udp_node.h"
#include "netenv/network_environment.h"
#include "netenv/port_mapper.h"
#include "shell_fixture.h"
#include "store/stored_lists.h"
#include "voice/wav_backend.h"

namespace olm {
namespace {

namespace fs = std::filesystem;
constexpr int kLimit = 20000;  // ms: generous, the machine may be loaded

QStringList names_of(const PeerListView* list) {
  QStringList out;
  for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(PeerListView::kName);
  return out;
}

QStringList items_of(const QListWidget* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
  return out;
}

class RecordingMapping : public PortMapping {
 public:
  bool map(uint16_t internal_port, uint16_t external_port, bool remove) override {
    std::lock_guard g(m);
    calls.push_back(std::to_string(internal_port) + ">" + std::to_string(external_port) + (remove ? " off" : " on"));
    return true;
  }
  uint32_t external_address() const override { return 0x64800001; }
  std::vector<std::string> taken() {
    std::lock_guard g(m);
    return calls;
  }
  std::mutex m;
  std::vector<std::string> calls;
};

std::vector<int16_t> tone(size_t n, double amplitude) {
  std::vector<int16_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = int16_t(amplitude * std::sin(2 * M_PI * 1000.0 * double(i) / 96000.0));
  return out;
}

}  // namespace

class AuxWindowsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Three peers with sessions: the network window lists them by their announced names, and the
  // find dialog's name rule picks "alice smith" and "Bob Allen" for "Al", not "Carol"; an empty
  // text lists everyone; an address typed once keeps filtering after a name is typed.
  void network_window_and_find_by_name() {
    test::MemoryDatagramNetwork net;
    test::ShellUnderTest me(u"Find Owner", &net);
    test::DialogAnswerer answerer;
    QVERIFY(me.shell->start());
    std::vector<std::unique_ptr<test::TestTelephone>> peers;
    for (const char16_t* name : {u"alice smith", u"Bob Allen", u"Carol"}) {
      peers.push_back(std::make_unique<test::TestTelephone>(name, &net, test::kRememberLines));
      test::remember_test_password(peers.back()->secrets);
      QVERIFY(peers.back()->telephone->start());
    }
    const uint8_t probe[4] = {9, 9, 9, 9};
    for (auto& peer : peers) {
      PeerAddress to_me = me.phone().own_address();
      const PeerAddress them = peer->telephone->own_address();
      QTRY_VERIFY_WITH_TIMEOUT((peer->telephone->node().send_secured(to_me, MSG_TRANSFER, probe, 4),
                                me.phone().node().name(them) == peer->name),
                               kLimit);
    }

    NetworkWindow network(me.phone(), &me.window());
    network.refresh();
    QCOMPARE(names_of(network.list()), (QStringList{"alice smith", "Bob Allen", "Carol"}));
    QCOMPARE(network.list()->topLevelItem(1)->text(PeerListView::kId),
             QString::fromStdString(peers[1]->telephone->own_address().id.text()));
    QCOMPARE(network.minimumSize(), QSize(400, 300));

    FindDialog find(me.phone(), &me.window());
    QCOMPARE(names_of(find.list()), (QStringList{"alice smith", "Bob Allen", "Carol"}));  // before any search
    find.text_box()->setText("Al");
    find.find();
    QCOMPARE(names_of(find.list()), (QStringList{"alice smith", "Bob Allen"}));
    find.text_box()->setText("carol");
    find.find();
    QCOMPARE(names_of(find.list()), (QStringList{"Carol"}));
    // An identifier finds its peer; an address keeps filtering after a name.
    find.text_box()->setText(QString::fromStdString(peers[1]->telephone->own_address().id.text()));
    find.find();
    QCOMPARE(names_of(find.list()).first(), QStringLiteral("Bob Allen"));
    find.text_box()->setText("10.9.9.9");
    find.find();
    QCOMPARE(names_of(find.list()), QStringList{});
    find.text_box()->setText("");
    find.find();
    QCOMPARE(names_of(find.list()), QStringList{});
    for (auto& peer : peers) peer->telephone->shutdown();
  }

  // Every bucket has its "Group n" row, even with an empty table.
  void node_table_window_shows_256_groups() {
    test::MemoryDatagramNetwork net;
    test::ShellUnderTest me(u"Table Owner", &net);
    test::DialogAnswerer answerer;
    QVERIFY(me.shell->start());
    NodeTableWindow window(me.phone(), &me.window());
    window.refresh();
    int groups = 0;
    PeerListView* list = window.list();
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* row = list->topLevelItem(i);
      if (row->text(PeerListView::kName).startsWith("Group ")) {
        QCOMPARE(row->text(PeerListView::kName), QStringLiteral("Group %1").arg(groups));
        QVERIFY(row->text(PeerListView::kId).isEmpty());
        ++groups;
      }
    }
    QCOMPARE(groups, 256);
    QCOMPARE(node_table_rows(me.phone()).size(), size_t(list->topLevelItemCount()));
  }

  // Delete keeps the item then shown third selected; Open never runs a received program or script:
  // it is shown in its folder with the reason.
  void downloads_delete_and_safe_open() {
    test::MemoryDatagramNetwork net;
    test::ShellUnderTest me(u"Downloads Owner", &net);
    test::DialogAnswerer answerer;
    QVERIFY(me.shell->start());
    StoredLists& lists = me.phone().lists();
    for (const char16_t* name : {u"e.txt", u"d.txt", u"c.txt", u"b.txt", u"a.txt"})
      lists.add_download(PeerAddress{}, me.folder.path().u16string() + u"/" + name, u"Peer", 0);
    DownloadsWindow window(me.phone());
    std::vector<std::pair<QUrl, bool>> shown;
    window.set_desktop([&](const QUrl& url, bool select) { shown.emplace_back(url, select); });
    window.refresh();
    QCOMPARE(items_of(window.list()), (QStringList{"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}));
    window.list()->setCurrentRow(2);
    window.delete_item(2);
    QCOMPARE(items_of(window.list()), (QStringList{"a.txt", "b.txt", "d.txt", "e.txt"}));
    QCOMPARE(window.list()->currentRow(), 2);
    QCOMPARE(window.list()->currentItem()->text(), QStringLiteral("d.txt"));
    QCOMPARE(lists.download_count(), size_t(4));
    window.delete_item(9);  // no record: nothing
    QCOMPARE(lists.download_count(), size_t(4));

    // A plain file opens; a script, a desktop entry and a file marked as a program do not.
    const fs::path plain = me.folder / "note.txt", script = me.folder / "tool.sh", entry = me.folder / "x.desktop",
                   marked = me.folder / "photo.jpg", shebang = me.folder / "readme";
    for (const fs::path& p : {plain, script, entry, marked}) std::ofstream(p) << "data";
    std::ofstream(shebang) << "#!/bin/sh\necho hi\n";
    fs::permissions(marked, fs::perms::owner_exec, fs::perm_options::add);
    for (const fs::path& p : {plain, script, entry, marked, shebang})
      lists.add_download(PeerAddress{}, p.u16string(), u"Peer", 0);
    window.refresh();
    window.open_item(4);  // note.txt
    QVERIFY(window.last_refusal().isEmpty());
    QCOMPARE(shown.back(), std::make_pair(QUrl::fromLocalFile(QString::fromStdString(plain.string())), false));
    for (int k = 0; k < 4; ++k) {
      shown.clear();
      window.open_item(k);
      QVERIFY2(!window.last_refusal().isEmpty(), qPrintable(window.list()->item(k)->text()));
      QCOMPARE(shown.size(), size_t(1));
      QVERIFY(shown[0].second);  // shown in its folder, not opened
    }
    QVERIFY(code_reason(plain).empty());
    window.delete_all();
    QCOMPARE(window.list()->count(), 0);
  }

  // Visiting only the Network page and pressing OK changes only what that page shows; Cancel
  // changes nothing; UPnP switched off is unmapped at once and a new key file is the user's key
  // without a restart.
  void settings_sheet_pages_and_apply() {
    test::MemoryDatagramNetwork net;
    RecordingMapping mapping;
    NetworkEnvironment env(NetworkEnvironment::Parts{&mapping, nullptr, nullptr, nullptr});
    test::TempFolder folder;
    test::write_test_profile(folder.path(), u"Settings Owner");
    test::write_text(folder / "test.set", test::kRememberLines +
                                              "[Network]\nLocalPort=4100\nRemotePort=4101\nEnableUPnP=1\n"
                                              "CancelUPnPonExit=0\n[Privacy]\nAwayTimeout=7\n");
    MemorySecretStore secrets;
    test::remember_test_password(secrets);
    test::NoDnsResolver dns;
    ShellOptions o;
    o.location = {folder / "test.set", folder.path()};
    o.secrets = &secrets;
    o.sockets = &net;
    o.dns = &dns;
    o.environment = &env;
    o.table_tick = std::chrono::milliseconds(0);
    o.refresh_tick = std::chrono::milliseconds(0);
    o.tray = false;
    Shell shell(o);
    test::DialogAnswerer answerer;
    QVERIFY(shell.start());
    Telephone& phone = shell.telephone();
    phone.wait_for_system_tasks();
    const Settings before = phone.settings();
    QCOMPARE(before.cancel_upnp_on_exit, 0);
    QCOMPARE(before.away_timeout, 7);
    QCOMPARE(before.remember_password, 1);

    {  // Cancel after edits
      SettingsSheet sheet(nullptr, phone.settings(), nullptr);
      sheet.tabs()->setCurrentIndex(1);
      sheet.page(1)->findChildren<QSpinBox*>()[0]->setValue(5000);
      sheet.reject();
      QCOMPARE(sheet.result(), int(QDialog::Rejected));
    }
    phone.wait_for_system_tasks();
    QCOMPARE(phone.settings(), before);
    QCOMPARE(mapping.taken(), (std::vector<std::string>{"4100>4101 on"}));

    {  // Only the Network page: UPnP off and a new remote port
      SettingsSheet sheet(nullptr, phone.settings(), nullptr);
      QCOMPARE(sheet.windowTitle(), QStringLiteral("Settings"));
      QCOMPARE(sheet.tabs()->tabText(4), QStringLiteral("Audio"));
      sheet.tabs()->setCurrentIndex(1);
      auto fields = sheet.page(1)->findChildren<QSpinBox*>();
      QCOMPARE(fields[0]->value(), 4100);
      fields[1]->setValue(4102);
      sheet.page(1)->findChild<QCheckBox*>()->setChecked(false);
      sheet.accept();
      phone.apply_settings(sheet.working());
    }
    phone.wait_for_system_tasks();
    Settings expected = before;
    expected.remote_port = 4102;
    expected.upnp_enabled = 0;
    QCOMPARE(phone.settings(), expected);
    QCOMPARE(mapping.taken(), (std::vector<std::string>{"4100>4101 on", "4100>4101 off"}));

    // "Remember password forever" disables the minutes; a new key file takes effect at once.
    const KeyPair& other = test::key_pair_for(u"Other Owner");
    QVERIFY(write_key_file(folder / "other.key", other.record, other.priv));
    {
      SettingsSheet sheet(nullptr, phone.settings(), nullptr);
      sheet.tabs()->setCurrentIndex(3);
      auto boxes = sheet.page(3)->findChildren<QCheckBox*>();
      auto minutes = sheet.page(3)->findChildren<QSpinBox*>()[1];
      QVERIFY(boxes[0]->isChecked());
      QVERIFY(!minutes->isEnabled());
      boxes[0]->setChecked(false);
      QVERIFY(minutes->isEnabled());
      boxes[0]->setChecked(true);
      sheet.tabs()->setCurrentIndex(0);
      auto paths = sheet.page(0)->findChildren<QLineEdit*>();
      paths[0]->setText(QString::fromStdString((folder / "other.key").string()));
      paths[4]->setText(QString::fromStdString((folder / "new-log.txt").string()));
      sheet.page(0)->findChildren<QCheckBox*>()[0]->setChecked(true);  // "Log to File"
      sheet.accept();
      phone.apply_settings(sheet.working());
    }
    QCOMPARE(phone.settings().key_file, folder / "other.key");
    QVERIFY(fs::exists(folder / "new-log.txt"));  // the log is reopened at once
    const KeyPair now = phone.own_key();
    QVERIFY(std::equal(std::begin(now.record.fingerprint), std::end(now.record.fingerprint),
                       std::begin(other.record.fingerprint)));
    shell.shutdown();
  }

  // The audio page lists the devices by name ("default" first, a vanished name selects it), the
  // meter shows 0 on silence and rises with a tone, and closing the page stores the choices.
  void audio_page_devices_and_meter() {
    WavDeviceConfig silent;
    silent.microphone.assign(96000, 0);
    silent.loop_microphone = true;
    WavBackend quiet(silent);
    {
      AudioPage page(nullptr, &quiet);
      Settings s;
      s.microphone = "Unplugged headset";
      s.speaker = "wav sp";  // the start of a name, any case
      page.fill(s);
      QCOMPARE(page.microphones()->count(), 2);
      QCOMPARE(page.microphones()->currentText(), QStringLiteral("default"));
      QCOMPARE(page.speakers()->currentText(), QStringLiteral("WAV speaker"));
      QTRY_VERIFY_WITH_TIMEOUT(quiet.microphone_position() >= 40 * 1920, kLimit);
      QCOMPARE(page.level_bar()->value(), 0);
      page.volume_slider()->setValue(40);
      page.store(s);
      QCOMPARE(s.microphone, std::string("default"));
      QCOMPARE(s.speaker, std::string("WAV speaker"));
      QCOMPARE(s.volume, 40);
    }
    WavDeviceConfig loud;
    loud.microphone = tone(96000, 12000);
    loud.loop_microphone = true;
    WavBackend tone_backend(loud);
    AudioPage page(nullptr, &tone_backend);
    Settings s;
    s.microphone = "WAV microphone";
    page.fill(s);
    QCOMPARE(page.microphones()->currentIndex(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(page.level_bar()->value() > 50, kLimit);
    page.store(s);  // the meter stops
  }
};

}  // namespace olm

QTEST_MAIN(olm::AuxWindowsTest)
#include "aux_windows_gui_test.moc"
