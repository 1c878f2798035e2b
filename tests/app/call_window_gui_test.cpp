// Call windows of two desktop shells in one process, over the in-memory network: chat lines shown
// italic until acknowledged and bold dark blue on the other side, the typing stars, a call that
// rings, is answered and hung up (and one that is refused) with WAV sound devices, and the layout.
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>

#include "app/call_window.h"
#include "app/ring_dialog.h"
#include "voice/call_session.h"
#include "window_shell_fixture.h"

namespace olm {
namespace {

using namespace std::chrono_literals;
constexpr int kLimit = 20000;  // ms: generous, the machine may be loaded

// The format of the history's text in the line that contains `needle` (empty format: no such line).
QTextCharFormat line_format(const CallWindow* w, const QString& needle) {
  for (QTextBlock b = w->history()->document()->begin(); b.isValid(); b = b.next()) {
    if (!b.text().contains(needle)) continue;
    QTextCursor c(b);
    c.setPosition(b.position() + b.length() / 2);
    return c.charFormat();
  }
  return {};
}

bool has_line(const CallWindow* w, const QString& needle) {
  return w->history()->toPlainText().contains(needle);
}

CallWindow* only_window(test::WindowShell& s) {
  auto all = s.shell->call_windows().all();
  return all.size() == 1 ? all.front() : nullptr;
}

CallState state_of(test::WindowShell& s, const CallWindow* w) {
  auto session = s.phone().call(w->call());
  return session ? session->state() : CallState::idle;
}

// Two started shells; Alice's call window opened towards Bob's address, as "Connect to" does.
struct Pair {
  Pair() : alice(u"Alice Window", &net, {}, quiet()), bob(u"Bob Window", &net, {}, quiet()) {
    alice_ok = alice.shell->start();
    bob_ok = bob.shell->start();
  }
  static CallWindowOptions quiet() {
    CallWindowOptions o;
    o.status_period = 0ms;  // the test steps the status line
    return o;
  }
  CallWindow* open_alice() {
    const OpenCallResult r = alice.phone().open_call(PeerAddress{{}, net.ip(), bob.address().port});
    if (r.kind != OpenCallResult::Kind::opened) return nullptr;
    alice.shell->call_windows().show_call(r);
    return alice.shell->call_windows().window(r.call);
  }
  test::MemoryDatagramNetwork net;
  test::DialogAnswerer answerer;  // the start-up warnings
  test::WindowShell alice, bob;
  bool alice_ok = false, bob_ok = false;
};

}  // namespace

class CallWindowTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Alice writes: her line is italic at once and upright once Bob's side acknowledges it; Bob's
  // window opens by itself and shows it bold in dark blue; an empty input sends nothing. Then the
  // typing stars: a notice shows "*", each status step adds one, the fifth clears them.
  void chat_lines_and_typing_stars() {
    Pair p;
    QVERIFY(p.alice_ok && p.bob_ok);
    CallWindow* a = p.open_alice();
    QVERIFY(a);
    QVERIFY(a->isVisible());
    QCOMPARE(a->status_part(0), QStringLiteral("IDLE"));

    QTest::keyClick(a->input(), Qt::Key_Return);  // empty: nothing
    QVERIFY(a->history()->toPlainText().isEmpty());
    QCOMPARE(state_of(p.alice, a), CallState::idle);

    QTest::keyClicks(a->input(), "hello bob");
    QTest::keyClick(a->input(), Qt::Key_Return);
    QVERIFY(a->input()->toPlainText().isEmpty());
    QVERIFY(has_line(a, " > hello bob"));
    QVERIFY(line_format(a, "hello bob").fontItalic());
    QCOMPARE(line_format(a, "hello bob").fontWeight(), int(QFont::Normal));

    QTRY_VERIFY_WITH_TIMEOUT(only_window(p.bob) != nullptr, kLimit);
    CallWindow* b = only_window(p.bob);
    QTRY_VERIFY_WITH_TIMEOUT(has_line(b, " < hello bob"), kLimit);
    const QTextCharFormat received = line_format(b, "hello bob");
    QCOMPARE(received.fontWeight(), int(QFont::Bold));
    QVERIFY(!received.fontItalic());
    QCOMPARE(received.foreground().color(), QColor(0, 0, 128));
    QTRY_VERIFY_WITH_TIMEOUT(!line_format(a, "hello bob").fontItalic(), kLimit);
    QCOMPARE(a->status_part(0), QStringLiteral("CONNECTED"));

    // Bob answers; two lines of his in a row, both arrive in order and his turn upright.
    QTest::keyClicks(b->input(), "hi alice");
    QTest::keyClick(b->input(), Qt::Key_Return);
    QTest::keyClicks(b->input(), "second line");
    QTest::keyClick(b->input(), Qt::Key_Enter);
    QTRY_VERIFY_WITH_TIMEOUT(has_line(a, " < second line"), kLimit);
    QVERIFY(a->history()->toPlainText().indexOf("hi alice") < a->history()->toPlainText().indexOf("second line"));
    QTRY_VERIFY_WITH_TIMEOUT(!line_format(b, "hi alice").fontItalic() && !line_format(b, "second line").fontItalic(),
                             kLimit);
    // Alice's own line stays upright and unbold after the later traffic.
    QVERIFY(!line_format(a, "hello bob").fontItalic());

    // Typing: Bob's notices are at most one per 2 s, so he types until one gets through.
    a->refresh_status();
    a->refresh_status();
    a->refresh_status();
    a->refresh_status();
    QCOMPARE(a->status_part(1), QString());
    QElapsedTimer typing;
    typing.start();
    while (a->status_part(1) != "*" && typing.elapsed() < kLimit) {
      QTest::keyClick(b->input(), Qt::Key_X);
      QTest::qWait(50);
    }
    QCOMPARE(a->status_part(1), QStringLiteral("*"));
    QStringList stars;
    for (int i = 0; i < 5; ++i) {
      a->refresh_status();
      stars << a->status_part(1);
    }
    QCOMPARE(stars, (QStringList{"**", "***", "****", "", ""}));
    QVERIFY(a->status_part(2).startsWith("packets overhead: "));
    QVERIFY(a->windowTitle().startsWith("Bob Window - "));
    QCOMPARE(b->windowTitle(), QStringLiteral("Alice Window - online"));

    // Closing Alice's window ends her call; Bob's stays.
    const WindowHandle call = a->call();
    a->close();
    QTRY_VERIFY_WITH_TIMEOUT(p.alice.shell->call_windows().count() == 0, kLimit);
    QVERIFY(!p.alice.phone().call(call));
    QCOMPARE(p.bob.shell->call_windows().count(), size_t(1));
  }

  // Alice calls: her call button turns to hang-up and a hidden dialog plays the dial tone; Bob's
  // window rings with the question; OK puts both in voice with sound flowing; Alice hangs up and
  // both are idle again. A second call is refused with Cancel: Alice's side returns to idle.
  void call_rings_is_answered_and_hung_up() {
    Pair p;
    QVERIFY(p.alice_ok && p.bob_ok);
    CallWindow* a = p.open_alice();
    QVERIFY(a);
    QVERIFY(!a->in_call_icon());
    QTest::mouseClick(a->call_button(), Qt::LeftButton);
    QCOMPARE(state_of(p.alice, a), CallState::dialing);
    QVERIFY(a->in_call_icon());
    QVERIFY(a->ring_dialog());
    QVERIFY(!a->ring_dialog()->isVisible());
    QCOMPARE(a->ring_dialog()->tone(), std::string("waveDial"));
    QVERIFY(a->ring_dialog()->tone_playing());

    QTRY_VERIFY_WITH_TIMEOUT(only_window(p.bob) && only_window(p.bob)->ring_dialog() &&
                                 only_window(p.bob)->ring_dialog()->isVisible(),
                             kLimit);
    CallWindow* b = only_window(p.bob);
    RingDialog* ring = b->ring_dialog();
    QCOMPARE(ring->windowTitle(), QStringLiteral("Income Call"));
    QCOMPARE(ring->text(), QStringLiteral("Alice Window is calling\nAnswer call?"));
    QCOMPARE(ring->tone(), std::string("waveRing"));
    QVERIFY(ring->tone_playing());
    const size_t played_before = p.bob.played;
    QTRY_VERIFY_WITH_TIMEOUT(p.bob.played > played_before, kLimit);  // the ring tone sounds

    QTest::mouseClick(ring->ok_button(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!b->ring_dialog(), kLimit);
    QCOMPARE(state_of(p.bob, b), CallState::in_voice);
    QTRY_VERIFY_WITH_TIMEOUT(state_of(p.alice, a) == CallState::in_voice, kLimit);
    QTRY_VERIFY_WITH_TIMEOUT(!a->ring_dialog(), kLimit);  // the dial tone stops
    QVERIFY(a->in_call_icon() && b->in_call_icon());
    QTRY_VERIFY_WITH_TIMEOUT(p.alice.phone().call(a->call())->audio_running(), kLimit);
    QTRY_VERIFY_WITH_TIMEOUT(p.bob.phone().call(b->call())->audio_running(), kLimit);
    // Mute and the sliders reach the call.
    QTest::mouseClick(b->mute_button(), Qt::LeftButton);
    QVERIFY(p.bob.phone().call(b->call())->muted());
    QTest::mouseClick(b->mute_button(), Qt::LeftButton);
    QVERIFY(!p.bob.phone().call(b->call())->muted());
    Q_EMIT b->volume_slider()->sliderMoved(40);
    QCOMPARE(p.bob.phone().settings().volume, 40);
    const int mic_before = p.bob.phone().settings().mic_level;
    QTest::keyClick(b->mic_slider(), Qt::Key_PageDown);  // keys move the slider, not the level
    QVERIFY(b->mic_slider()->value() != mic_before);
    QCOMPARE(p.bob.phone().settings().mic_level, mic_before);
    Q_EMIT b->mic_slider()->sliderMoved(30);
    QCOMPARE(p.bob.phone().settings().mic_level, 30);

    QTest::mouseClick(a->call_button(), Qt::LeftButton);  // hang up
    QCOMPARE(state_of(p.alice, a), CallState::idle);
    QVERIFY(!a->in_call_icon());
    QTRY_VERIFY_WITH_TIMEOUT(state_of(p.bob, b) == CallState::idle, kLimit);
    QTRY_VERIFY_WITH_TIMEOUT(!b->in_call_icon(), kLimit);
    QTRY_VERIFY_WITH_TIMEOUT(!p.bob.phone().call(b->call())->audio_running(), kLimit);
    QTRY_VERIFY_WITH_TIMEOUT(!p.alice.phone().call(a->call())->audio_running(), kLimit);

    // Refused: Cancel in Bob's question.
    QTest::mouseClick(a->call_button(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(b->ring_dialog() && b->ring_dialog()->isVisible(), kLimit);
    QTest::mouseClick(b->ring_dialog()->cancel_button(), Qt::LeftButton);
    QCOMPARE(state_of(p.bob, b), CallState::abort);
    QTRY_VERIFY_WITH_TIMEOUT(state_of(p.alice, a) == CallState::idle, kLimit);
    QTRY_VERIFY_WITH_TIMEOUT(!a->ring_dialog(), kLimit);

    // Closing a window in the middle of a call ends its session, audio thread first.
    QTRY_VERIFY_WITH_TIMEOUT(state_of(p.bob, b) == CallState::idle, 10000);  // ABORT is over
    QTest::mouseClick(a->call_button(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(b->ring_dialog() && b->ring_dialog()->isVisible(), kLimit);
    QTest::mouseClick(b->ring_dialog()->ok_button(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(p.alice.phone().call(a->call())->audio_running(), kLimit);
    const WindowHandle bob_call = b->call();
    b->close();
    QTRY_VERIFY_WITH_TIMEOUT(p.bob.shell->call_windows().count() == 0 || only_window(p.bob)->call() != bob_call,
                             kLimit);
    QVERIFY(!p.bob.phone().call(bob_call));
  }

  // The ring rule: the question closes on its 11th second after the last ring (the close box
  // closes it without an answer); a ring in between starts the count again.
  void ring_dialog_times_out() {
    std::atomic<CallState> state{CallState::connected};
    int answered = 0, refused = 0;
    RingActions actions{[&] { return state.load(); }, [&] { ++answered; }, [&] { ++refused; }};
    QPointer<RingDialog> ring = new RingDialog(nullptr, u"Carol", AudioDevices{}, actions, 0ms);
    ring->show();
    for (int i = 0; i < 10; ++i) ring->tick();
    QVERIFY(ring->isVisible());
    ring->rung();
    for (int i = 0; i < 10; ++i) ring->tick();
    QVERIFY(ring->isVisible());
    ring->tick();
    QVERIFY(!ring->isVisible());
    QTRY_VERIFY(ring.isNull());

    ring = new RingDialog(nullptr, u"Carol", AudioDevices{}, actions, 0ms);
    ring->show();
    ring->close();
    QTRY_VERIFY(ring.isNull());
    QCOMPARE(answered + refused, 0);
  }

  // The layout: the rows fill the window, the history keeps 16 pixels when the window is low, and
  // the window refuses to shrink below 200 x 300.
  void layout_and_minimum_size() {
    Pair p;
    QVERIFY(p.alice_ok);
    CallWindow* a = p.open_alice();
    QVERIFY(a);
    QCOMPARE(a->minimumSize(), QSize(200, 300));
    a->resize(100, 100);
    QCOMPARE(a->size(), QSize(200, 300));
    a->resize(500, 600);
    QTRY_COMPARE(a->size(), QSize(500, 600));
    QWidget* area = a->centralWidget();
    QCOMPARE(a->history()->geometry(), QRect(0, 0, area->width(), area->height() - 100));
    QCOMPARE(a->input()->y(), a->history()->height() + 4);
    QCOMPARE(a->call_button()->geometry(), QRect(2, area->height() - 34, 32, 32));
    QVERIFY(a->mic_slider()->geometry().right() <= area->width());
    QVERIFY(a->volume_slider()->geometry().right() < a->mic_slider()->x());
    area->resize(300, 80);  // as when minimised
    QCOMPARE(a->history()->height(), 16);
  }
};

}  // namespace olm

QTEST_MAIN(olm::CallWindowTest)
#include "call_window_gui_test.moc"
