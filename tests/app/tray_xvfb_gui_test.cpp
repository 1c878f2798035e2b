// On a real X server with a tray host: the tray icon is shown, a click on it shows the hidden main
// window, its menu carries the three entries, and a notification without a notification server
// goes out as the tray's message.
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>

#include "app/desktop_notifier.h"
#include "shell_fixture.h"

namespace olm {

class TrayTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void tray_icon_menu_and_notification_fallback() {
    QTRY_VERIFY2_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), "no tray host answered", 20000);
    test::MemoryDatagramNetwork net;
    test::ShellUnderTest alice(u"Alice Tray", &net);
    test::DialogAnswerer answerer;
    QVERIFY(alice.shell->start());
    MainWindow& w = alice.window();
    QSystemTrayIcon* tray = w.tray();
    tray->show();
    QTRY_VERIFY_WITH_TIMEOUT(tray->isVisible() && !tray->geometry().isEmpty(), 20000);
    QCOMPARE(tray->toolTip(), QStringLiteral("OLM Telephone"));
    QCOMPARE(tray->contextMenu(), w.tray_menu());

    w.close();  // hidden, still running
    QVERIFY(!w.isVisible());
    Q_EMIT tray->activated(QSystemTrayIcon::Trigger);  // what a left click on the icon reports
    QTRY_VERIFY_WITH_TIMEOUT(w.isVisible(), 20000);

    // The private bus has no notification server: the tray's message is used.
    bool clicked = false;
    w.notifier()->notify("Incoming call", "Bob is calling", [&] { clicked = true; });
    QCOMPARE(w.notifier()->last_route(), QStringLiteral("tray"));
    Q_EMIT tray->messageClicked();
    QVERIFY(clicked);
    alice.shell->shutdown();
    QVERIFY(!tray->isVisible());
  }
};

}  // namespace olm

QTEST_MAIN(olm::TrayTest)
#include "tray_xvfb_gui_test.moc"
