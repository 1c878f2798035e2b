// `make screenshots`: draws the main window (with a few contacts), the tray menu and every dialog of
// the shell off screen and writes them as PNG files into the folder given.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>

#include "app/app_icons.h"
#include "app/contact_list_view.h"
#include "app/entropy_dialog.h"
#include "app/key_dialog.h"
#include "app/log_window.h"
#include "app/main_window.h"
#include "app/password_dialog.h"
#include "app/small_dialogs.h"
#include "runtime/telephone.h"
#include "support/node_test_util.h"
#include "app/call_window.h"
#include "app/ring_dialog.h"
#include "app/transfer_window.h"
#include "voice/call_session.h"
#include "window_shell_fixture.h"
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QThread>
#include <fstream>
#include "app/audio_page.h"
#include "app/downloads_window.h"
#include "app/peer_windows.h"
#include "app/settings_sheet.h"
#include <QTabWidget>
#include "voice/wav_backend.h"

namespace {

// Output folder, set once in main before any picture is drawn.
QString folder;
// Count of PNG files saved successfully; main's exit code depends on it.
int written = 0;

void save(QWidget* w, const char* name) {
  // The widget is shown first so that adjustSize works on a laid-out widget, and processEvents
  // lets the layout and paint events run before the grab.
  w->show();
  w->adjustSize();
  QApplication::processEvents();
  const QString path = folder + "/" + name + ".png";
  if (w->grab().save(path)) {
    std::printf("%s\n", qPrintable(path));
    ++written;
  }
  // The widget is hidden after each picture, so a dialog is not left open under the next one.
  w->hide();
}

// Runs the event loop until `done` or the limit; false when the limit came first.
bool wait_for(const std::function<bool()>& done, int limit_ms = 30000) {
  QElapsedTimer t;
  t.start();
  // The condition is checked only between rounds of up to 20 ms of events plus a 5 ms sleep, so a
  // change is noticed within roughly 25 ms; with the default limit that is about 1200 rounds.
  while (!done()) {
    if (t.elapsed() > limit_ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

// A window at the size it has (no adjustment), as it is now.
void grab_as(QWidget* w, const char* name, bool settle = true) {
  w->show();
  // With settle false no events run before the grab, so a reply that is already queued is not
  // drawn yet; the window stays shown.
  if (settle) QApplication::processEvents();
  const QString path = folder + "/" + name + ".png";
  if (w->grab().save(path)) {
    std::printf("%s\n", qPrintable(path));
    ++written;
  }
}

// The call and transfer windows between two telephones on the in-memory network: a real chat, a
// real call and a real transfer, pictured on the way.
void call_and_transfer_windows() {
  using namespace olm;
  namespace fs = std::filesystem;
  test::MemoryDatagramNetwork net;
  test::DialogAnswerer answerer;  // the start-up warnings
  fs::path to_send;
  TransferWindowsOptions ta, tb;
  // The lambda captures to_send by reference, so the path assigned just before the send command is
  // the one the sender's file chooser answers.
  ta.choose_file = [&]() -> std::optional<fs::path> { return to_send; };
  // The receiver always accepts the proposed target, so saving needs no dialog.
  tb.window.choose_target = [](QWidget*, const fs::path& proposed) -> std::optional<fs::path> { return proposed; };
  test::WindowShell alice(u"Alice Example", &net, {}, {}, ta), bob(u"Bob Example", &net, {}, {}, tb);
  // If either telephone fails to start, these pictures are skipped, and only the counter shows it.
  if (!alice.shell->start() || !bob.shell->start()) return;

  // The call is opened by endpoint alone, with an empty id, the network's IP and the receiver's
  // port.
  const OpenCallResult r = alice.phone().open_call(PeerAddress{{}, net.ip(), bob.address().port});
  alice.shell->call_windows().show_call(r);
  CallWindow* a = alice.shell->call_windows().window(r.call);
  if (!a) return;
  a->resize(600, 440);
  grab_as(a, "call_window_idle");

  auto type = [](CallWindow* w, const char* text) {
    w->input()->setPlainText(QString::fromUtf8(text));
    w->send_input();
  };
  type(a, "Hello Bob, are you there?");
  // The receiver's call window only appears after the first message arrives, so the wait is on the
  // window count.
  if (!wait_for([&] { return bob.shell->call_windows().count() == 1; })) return;
  CallWindow* b = bob.shell->call_windows().all().front();
  b->resize(600, 440);
  // These waits do not check their result: after a timeout the pictures are still taken, just
  // without that message.
  wait_for([&] { return b->history()->toPlainText().contains("are you there"); });
  type(b, "Yes, I am here. Shall I call you?");
  wait_for([&] { return a->history()->toPlainText().contains("Shall I call"); });
  type(a, "Please do.");
  wait_for([&] { return b->history()->toPlainText().contains("Please do"); });
  QApplication::processEvents();
  a->refresh_status();
  type(a, "This line waits for its acknowledgement.");
  // This is taken without settling, so the last line is drawn before its acknowledgement is
  // processed.
  grab_as(a, "call_window_history", false);  // before the acknowledgement can come in

  b->dial_or_hang_up();
  if (!wait_for([&] { return a->ring_dialog() && a->ring_dialog()->isVisible(); })) return;
  // save hides the ring dialog, so it is shown again before its OK button is clicked to answer the
  // call.
  save(a->ring_dialog(), "ring_dialog");
  a->ring_dialog()->show();
  a->ring_dialog()->ok_button()->click();
  // The in-call picture waits until the receiver's session reports in_voice.
  wait_for([&] {
    auto s = bob.phone().call(b->call());
    return s && s->state() == CallState::in_voice;
  });
  a->peer_typing();
  a->refresh_status();
  b->refresh_status();
  grab_as(a, "call_window_in_call");
  b->dial_or_hang_up();

  to_send = alice.folder / "holiday-pictures.tar";
  {
    std::ofstream out(to_send, std::ios::binary);
    // The 3,000,000 bytes are written inside the inner scope, so the stream is closed and the file
    // is complete before it is offered.
    out << std::string(3000000, 'p');
  }
  // The contact is given by id only; the IP and port are zero.
  alice.shell->window().run_contact_command(ContactCommand::send_file, PeerAddress{bob.address().id, 0, 0});
  auto bob_transfer = [&]() -> TransferWindow* {
    // The receiver's transfer id is not known here, so ids 1 to 15 are searched and the first open
    // window is used.
    for (TransferId id = 1; id < 16; ++id)
      if (TransferWindow* w = bob.shell->transfer_windows().window(id)) return w;
    return nullptr;
  };
  if (!wait_for([&] { return bob_transfer() && bob_transfer()->text() == "FILE TRANSFER REQUEST!"; })) return;
  TransferWindow* t = bob_transfer();
  grab_as(t, "transfer_offered");
  // Accepting goes through choose_target, which takes the proposed path.
  t->save_as();
  // The "running" picture needs both the "Received" text and a bar value of at least 20; otherwise
  // it is left out.
  if (wait_for([&] { return t->text().startsWith("Received ") && t->bar()->value() >= 20; }))
    grab_as(t, "transfer_running");
  if (wait_for([&] { return t->text() == "File received"; })) grab_as(t, "transfer_finished");
}

// A window drawn at the size it opens with (its lists are wider than a third of the screen).
void save_at_size(QWidget* w, const char* name) {
  // The window is sized to its sizeHint instead of calling adjustSize, so its lists keep their
  // natural width.
  w->resize(w->sizeHint());
  w->show();
  QApplication::processEvents();
  const QString path = folder + "/" + name + ".png";
  if (w->grab().save(path)) {
    std::printf("%s\n", qPrintable(path));
    ++written;
  }
  w->hide();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // With no argument, pictures go to a relative "screenshots" folder; mkpath also creates any
  // missing parent folders.
  folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
  QDir().mkpath(folder);
  using namespace olm;

  // A telephone that is not started: the windows only need it for their commands.
  TelephoneOptions options;
  // The telephone is never started; the windows get it only for their commands.
  Telephone telephone(options);
  MainWindow window(telephone, {});
  // Four contacts with ids from make_id, private IPs and one port, in the order they are listed.
  std::vector<ContactRow> rows = {
      {PeerAddress{test::make_id(1), 0x0A000001, 31265}, u"Alice", 0},
      {PeerAddress{test::make_id(2), 0x0A000002, 31265}, u"Bob", 1},
      {PeerAddress{test::make_id(3), 0x0A000003, 31265}, u"Carol", 2},
      {PeerAddress{test::make_id(4), 0x0A000004, 31265}, u"Dave", 3},
  };
  window.contacts()->show_rows(rows);
  window.show();
  QApplication::processEvents();
  const QString main_path = folder + "/main_window.png";
  // The comma expression counts and prints the path only when saving succeeds.
  if (window.grab().save(main_path)) ++written, std::printf("%s\n", qPrintable(main_path));
  window.resize(620, 300);
  QApplication::processEvents();
  // The wide picture is counted but its path is not printed.
  if (window.grab().save(folder + "/main_window_wide.png")) ++written;
  // The status changes to away before the tray menu is drawn.
  window.status_changed(UserStatus::away, true);

  save(window.tray_menu(), "tray_menu");
  // The menu is built without a parent, so the unique_ptr owns it and deletes it at the end of
  // main.
  std::unique_ptr<QMenu> contact_menu(window.build_contact_menu(rows[0].address, nullptr));
  save(contact_menu.get(), "contact_menu");

  LogWindow* log = window.log_window();
  log->add_row({"26/12/13 06:30:00", "Main", "Get password: stored value"});
  log->add_row({"26/12/13 06:30:01", "Main", "Bootstrap started"});
  log->add_row({"26/12/13 06:30:02", "Key & Password", "Password Mixed"});
  save(log, "log_window");

  AboutDialog about(nullptr);
  save(&about, "about");
  ConnectDialog connect_to(nullptr);
  connect_to.ip_field()->setText("192.168.1.20");
  save(&connect_to, "connect_to");

  InfoRecord info;
  info.name = u"Alice";
  info.contact = true;
  info.announced = u"Alice Example";
  info.address = rows[0].address;
  info.authorised = true;
  info.status = 2;
  InfoWindow info_window(nullptr, info);
  save(&info_window, "info");

  ConnectionRequestDialog request(nullptr, rows[1].address, u"Bob", {});
  save(&request, "connection_request");
  RenameDialog rename(nullptr, u"Carol Example", u"Carol");
  save(&rename, "rename");

  PasswordDialog password(nullptr, true, true);
  save(&password, "password");
  PasswordDialog password_no_keyring(nullptr, false, false);
  save(&password_no_keyring, "password_no_keyring");
  KeyDialog generate(nullptr, KeyDialog::Mode::generate, u"Alice Example", "/home/alice/.local/share/olm-telephone/olm.key");
  save(&generate, "generate_key");
  KeyDialog change(nullptr, KeyDialog::Mode::change, u"Alice Example", {}, nullptr);
  save(&change, "change_password");
  EntropyDialog entropy(nullptr);
  // The bar is set by hand to a partial value, since nothing feeds the collector here.
  entropy.bar()->setValue(320);
  save(&entropy, "entropy");

  QMessageBox box(QMessageBox::Warning, "Warning", "Another copy of OLM telephone is running. This applicaton will be closed and anoter shown");
  save(&box, "another_copy");

  // This runs after the static dialogs; if it fails part way, only its own pictures are missing.
  call_and_transfer_windows();

  // The network, node table, downloads and find windows with sample rows.
  std::vector<PeerListItem> peers;
  // Each contact becomes a list item named after it with " Example" added, and a fifth item with
  // no name is appended at the end.
  for (size_t i = 0; i < rows.size(); ++i)
    peers.push_back({QString::fromStdU16String(rows[i].name + u" Example"), rows[i].address, i == 0 ? 0 : 2, false});
  peers.push_back({QStringLiteral("<unknown>"), PeerAddress{test::make_id(5), 0xC0A80105, 40000}, 2, false});
  NetworkWindow network(telephone, &window);
  network.list()->show_items(peers);
  save_at_size(&network, "network_window");
  NodeTableWindow table(telephone, &window);
  std::vector<PeerListItem> buckets;
  // 256 group header rows; group 0 gets the first peer with icon 1, and group 1 gets the third and
  // fifth peers.
  for (int j = 0; j < 256; ++j) {
    buckets.push_back({QStringLiteral("Group %1").arg(j), {}, -1, true});
    if (j == 0) buckets.push_back(peers[0]), buckets.back().icon = 1;
    if (j == 1) buckets.push_back(peers[2]), buckets.push_back(peers[4]);
  }
  table.list()->show_items(buckets);
  save_at_size(&table, "kademlia_window");
  DownloadsWindow downloads(telephone);
  downloads.list()->addItems({"holiday.jpg", "minutes-2026-12.pdf", "song.ogg", "notes.txt"});
  downloads.list()->setCurrentRow(1);
  save_at_size(&downloads, "downloads_window");
  FindDialog find(telephone, &window);
  // The dialog lives on the stack, so it must not delete itself when it closes.
  find.setAttribute(Qt::WA_DeleteOnClose, false);
  find.text_box()->setText("Al");
  find.list()->show_items({peers[0]});
  save_at_size(&find, "find_user");

  // The settings sheet, one picture per page.
  WavDeviceConfig wav;
  // The WAV device gets a microphone buffer of 1920 zero samples, so the audio page has a device
  // to list.
  wav.microphone.assign(1920, 0);
  WavBackend devices(wav);
  SettingsSheet sheet(nullptr, Settings::defaults("/home/alice/.local/share/olm-telephone"), &devices);
  const char* pages[] = {"settings_file", "settings_network", "settings_privacy", "settings_user", "settings_audio"};
  // The five page names map one-to-one to tab indexes 0 to 4.
  for (int i = 0; i < 5; ++i) {
    sheet.tabs()->setCurrentIndex(i);
    save(&sheet, pages[i]);
  }
  // The sheet is closed with reject, so nothing it shows is applied.
  sheet.reject();

  std::printf("%d pictures\n", written);
  // The exit code is 1 when not a single picture could be saved.
  return written > 0 ? 0 : 1;
}
