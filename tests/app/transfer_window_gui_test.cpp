// Transfer windows of two desktop shells over the in-memory network: a file offered from Alice's
// contact menu command, accepted through Bob's window with Save As into his transfer folder, the
// progress line while it runs, "File received" and Close at the end, Open folder; cancel from the
// window on either side; automatic receiving.
#include <QDesktopServices>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QRegularExpression>
#include <QUrl>
#include <fstream>

#include "app/call_window.h"
#include "app/transfer_window.h"
#include "net/udp_node.h"
#include "transfer/transfer_engine.h"
#include "voice/call_session.h"
#include "window_shell_fixture.h"

namespace olm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
constexpr int kLimit = 30000;  // ms: generous, the machine may be loaded

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Two started shells that know each other (Alice's chat line went through), Bob asked where to save
// through `target`, Alice sending the file `to_send`.
struct Pair {
  explicit Pair(const std::string& bob_settings = {}) {
    TransferWindowsOptions a;
    a.window.redraw_period = 10ms;
    a.choose_file = [this]() -> std::optional<fs::path> { return to_send; };
    TransferWindowsOptions b;
    b.window.redraw_period = 10ms;
    b.window.choose_target = [this](QWidget*, const fs::path& proposed) -> std::optional<fs::path> {
      this->proposed = proposed;
      return target;
    };
    alice = std::make_unique<test::WindowShell>(u"Alice Files", &net, std::string{}, CallWindowOptions{}, a);
    bob = std::make_unique<test::WindowShell>(u"Bob Files", &net, bob_settings, CallWindowOptions{}, b);
    ok = alice->shell->start() && bob->shell->start();
    if (!ok) return;
    const OpenCallResult r = alice->phone().open_call(PeerAddress{{}, net.ip(), bob->address().port});
    ok = r.kind == OpenCallResult::Kind::opened;
    call = r.call;
    if (ok) alice->phone().call(r.call)->send_line(u"file coming", 0, 1);
  }
  // The secured channel works both ways: Alice's chat is open (Bob's side answered it).
  bool known() {
    return QTest::qWaitFor(
        [&] {
          auto session = alice->phone().call(call);
          return session && session->state() == CallState::connected &&
                 alice->phone().node().status(bob->address().id) == 1;
        },
        kLimit);
  }
  // Waits for Bob's window to show the offer; on failure says what Bob's engine holds.
  QString offer_shown() {
    if (QTest::qWaitFor([&] { return bob_window() && bob_window()->text() == "FILE TRANSFER REQUEST!"; }, kLimit))
      return {};
    QString what = QStringLiteral("bob windows %1; records:").arg(bob_windows().count());
    for (const TransferSnapshot& s : bob->phone().transfers().snapshots())
      what += QStringLiteral(" id %1 state %2").arg(s.id).arg(int(s.state));
    what += QStringLiteral("; alice records:");
    for (const TransferSnapshot& s : alice->phone().transfers().snapshots())
      what += QStringLiteral(" id %1 state %2").arg(s.id).arg(int(s.state));
    return what;
  }
  TransferWindows& alice_windows() { return alice->shell->transfer_windows(); }
  TransferWindows& bob_windows() { return bob->shell->transfer_windows(); }
  TransferWindow* alice_window() { return first(alice_windows()); }
  TransferWindow* bob_window() { return first(bob_windows()); }
  static TransferWindow* first(TransferWindows& ws) {
    for (TransferId id = 1; id < 64; ++id)
      if (TransferWindow* w = ws.window(id)) return w;
    return nullptr;
  }

  test::MemoryDatagramNetwork net;
  test::DialogAnswerer answerer;
  std::unique_ptr<test::WindowShell> alice, bob;
  fs::path to_send;
  std::optional<fs::path> target;
  fs::path proposed;
  WindowHandle call = 0;
  bool ok = false;
};

class UrlCatcher : public QObject {
  Q_OBJECT
 public Q_SLOTS:
  void open(const QUrl& url) { opened << url; }

 public:
  QList<QUrl> opened;
};

}  // namespace

class TransferWindowTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Offered, accepted with Save As into the proposed place, the progress line while it runs, then
  // "File received", the bar full, "Close" and "Open folder" (no file manager on the bus: the
  // folder's URL is opened); the file arrives whole.
  void offered_accepted_and_finished() {
    Pair p;
    QVERIFY(p.ok);
    QVERIFY(p.known());
    p.to_send = p.alice->folder / "report.bin";
    std::string content(1500000, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 7 + i / 331);
    std::ofstream(p.to_send, std::ios::binary) << content;
    p.target = p.bob->folder / "inbox" / "saved.bin";
    fs::create_directories(p.target->parent_path());

    p.alice->shell->window().run_contact_command(ContactCommand::send_file, PeerAddress{p.bob->address().id, 0, 0});
    QTRY_VERIFY_WITH_TIMEOUT(p.alice_window(), kLimit);
    TransferWindow* a = p.alice_window();
    QCOMPARE(a->windowTitle(), QStringLiteral("report.bin"));
    QVERIFY(!a->save_as_button()->isVisible());

    QCOMPARE(p.offer_shown(), QString());
    TransferWindow* b = p.bob_window();
    QCOMPARE(b->windowTitle(), QStringLiteral("report.bin"));
    QVERIFY(b->save_as_button()->isVisible());
    QCOMPARE(b->close_button()->text(), QStringLiteral("Cancel"));
    QCOMPARE(b->bar()->maximum(), 0);  // marquee
    QCOMPARE(a->text(), QStringLiteral("Waiting"));

    QStringList seen;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (p.bob_window() && (seen.isEmpty() || seen.back() != p.bob_window()->text())) seen << p.bob_window()->text();
    });
    watch.start(5);
    QTest::mouseClick(b->save_as_button(), Qt::LeftButton);
    QCOMPARE(p.proposed, p.bob->phone().settings().download_folder / "report.bin");
    QVERIFY(!b->save_as_button()->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(b->text(), QStringLiteral("File received"), kLimit);
    watch.stop();
    QCOMPARE(b->bar()->value(), 100);
    QCOMPARE(b->close_button()->text(), QStringLiteral("Close"));
    QVERIFY(b->open_folder_button()->isVisible());
    QCOMPARE(read_all(*p.target), content);
    QTRY_COMPARE_WITH_TIMEOUT(a->text(), QStringLiteral("File received"), kLimit);
    QVERIFY(!a->open_folder_button()->isVisible());  // the sender has nothing to show

    // The progress line showed up while the file came in, growing.
    QStringList progress;
    for (const QString& t : seen)
      if (t.startsWith("Received ")) progress << t;
    QVERIFY2(!progress.isEmpty(), qPrintable(seen.join(" | ")));
    QVERIFY(progress.back().contains(" out of 1 MB, speed "));
    QVERIFY(progress.back().contains(QRegularExpression("time left \\d+ (sec|min|h)$")));

    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    QTest::mouseClick(b->open_folder_button(), Qt::LeftButton);
    QTRY_COMPARE(catcher.opened.size(), qsizetype(1));
    QCOMPARE(catcher.opened[0], QUrl::fromLocalFile(QString::fromStdString(p.target->parent_path().string())));
    QDesktopServices::unsetUrlHandler("file");

    QPointer<TransferWindow> closing = b;
    QTest::mouseClick(b->close_button(), Qt::LeftButton);
    QTRY_VERIFY(closing.isNull());
    QVERIFY(fs::exists(*p.target));  // closing a finished transfer keeps the file
  }

  // Bob cancels the offer from his window: both windows say so / go, nothing is written. Then
  // Alice cancels a second offer from hers: Bob's window shows the transfer as cancelled. A Save
  // As that the user cancels cancels the transfer too.
  void cancel_from_either_side() {
    Pair p;
    QVERIFY(p.ok);
    QVERIFY(p.known());
    p.to_send = p.alice->folder / "small.txt";
    std::ofstream(p.to_send) << std::string(4000, 's');

    p.alice->shell->window().run_contact_command(ContactCommand::send_file, PeerAddress{p.bob->address().id, 0, 0});
    QCOMPARE(p.offer_shown(), QString());
    QPointer<TransferWindow> b = p.bob_window();
    QTest::mouseClick(b->close_button(), Qt::LeftButton);
    QTRY_VERIFY(b.isNull());
    TransferWindow* a = p.alice_window();
    QVERIFY(a);
    QTRY_COMPARE_WITH_TIMEOUT(a->text(), QStringLiteral("Transfer is canceled"), kLimit);
    QCOMPARE(a->bar()->maximum(), 100);
    QCOMPARE(a->bar()->value(), 0);
    QPointer<TransferWindow> a_closing = a;
    a->close();  // the close box: the ended transfer is only removed
    QTRY_VERIFY(a_closing.isNull());

    p.alice->shell->window().run_contact_command(ContactCommand::send_file, PeerAddress{p.bob->address().id, 0, 0});
    QCOMPARE(p.offer_shown(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(p.alice_window(), kLimit);
    QPointer<TransferWindow> a2 = p.alice_window();
    QTest::mouseClick(a2->close_button(), Qt::LeftButton);
    QTRY_VERIFY(a2.isNull());
    QTRY_COMPARE_WITH_TIMEOUT(p.bob_window()->text(), QStringLiteral("Transfer is canceled"), kLimit);
    QVERIFY(!p.bob_window()->save_as_button()->isVisible());
    QPointer<TransferWindow> b2 = p.bob_window();
    b2->close();
    QTRY_VERIFY(b2.isNull());

    p.target.reset();  // the user cancels the save dialog
    p.alice->shell->window().run_contact_command(ContactCommand::send_file, PeerAddress{p.bob->address().id, 0, 0});
    QCOMPARE(p.offer_shown(), QString());
    QPointer<TransferWindow> b3 = p.bob_window();
    QTest::mouseClick(b3->save_as_button(), Qt::LeftButton);
    QTRY_VERIFY(b3.isNull());
    QTRY_VERIFY_WITH_TIMEOUT(p.alice_window() && p.alice_window()->text() == "Transfer is canceled", kLimit);
    QVERIFY(!fs::exists(p.bob->phone().settings().download_folder / "small.txt"));
  }

  // With AutoReceiveFiles=1 the offer is taken at once into the transfer folder under the offered
  // name, made safe; the window only shows it.
  void received_automatically() {
    Pair p("[Files]\nAutoReceiveFiles=1\n");
    QVERIFY(p.ok);
    QVERIFY(p.known());
    p.to_send = p.alice->folder / "notes.txt";
    std::ofstream(p.to_send) << std::string(3000, 'n');
    p.alice->shell->window().run_contact_command(ContactCommand::send_file, PeerAddress{p.bob->address().id, 0, 0});
    QTRY_VERIFY_WITH_TIMEOUT(p.bob_window() && p.bob_window()->text() == "File received", kLimit);
    QVERIFY(p.proposed.empty());  // nobody was asked
    const fs::path got = p.bob->phone().settings().download_folder / "notes.txt";
    QCOMPARE(read_all(got), std::string(3000, 'n'));
  }
};

}  // namespace olm

int main(int argc, char** argv) {
  // No session bus: Open folder falls back to the folder's URL.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/olm-test-bus");
  QApplication app(argc, argv);
  olm::TransferWindowTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "transfer_window_gui_test.moc"
