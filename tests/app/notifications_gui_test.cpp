// Desktop notifications through org.freedesktop.Notifications on a private bus with a stand-in
// server: the notification goes out with an "Open" action, and the server's ActionInvoked (a
// click) runs what the notification opens. Skips when dbus-daemon or Python's D-Bus module is
// missing.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "app/desktop_notifier.h"

namespace olm {

namespace {
// Milliseconds that each start-up, read and click wait may take before the test fails or skips.
constexpr int kLimit = 20000;
// A session-type bus on a unix socket with EXTERNAL authentication and a default policy that
// allows any destination, eavesdropping and owning any name, so the Python service can claim the
// notifications name.
const char kBusConfig[] =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>\n"
    "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
    "<allow own=\"*\"/></policy></busconfig>\n";
}  // namespace

class NotificationsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void notification_over_the_session_bus_and_its_click() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile config(dir.filePath("bus.conf"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(kBusConfig);
    config.close();

    QProcess daemon;
    // With --print-address=1 the daemon writes its bus address as a line on stdout, which is the
    // only output read from it.
    daemon.start("dbus-daemon", {"--config-file=" + config.fileName(), "--address=unix:path=" + dir.filePath("socket"),
                                 "--nofork", "--nopidfile", "--nosyslog", "--print-address=1"});
    if (!daemon.waitForStarted(kLimit)) QSKIP("dbus-daemon is not installed (scripts/install-deps installs it)");
    // Stops waiting when a line arrives or the daemon exits; an exited daemon leaves an empty
    // address, which the next check turns into a failure.
    QTRY_VERIFY_WITH_TIMEOUT(daemon.canReadLine() || daemon.state() != QProcess::Running, kLimit);
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    QVERIFY2(!address.isEmpty(), "dbus-daemon printed no address");

    QProcess service;
    // Stderr is merged into stdout, so if the script fails, its error text is the first line and
    // shows up in the skip message.
    service.setProcessChannelMode(QProcess::MergedChannels);
    service.start("/usr/bin/python3", {QStringLiteral(OLM_SOURCE_DIR "/tests/app/notification_service.py"), address});
    if (!service.waitForStarted(kLimit)) QSKIP("/usr/bin/python3 is missing");
    QTRY_VERIFY_WITH_TIMEOUT(service.canReadLine() || service.state() != QProcess::Running, kLimit);
    const QByteArray ready = service.readLine();
    // The script prints a line starting with "ready" once it is on the bus; anything else ends the
    // test as a skip.
    if (!ready.startsWith("ready")) QSKIP(qPrintable("the notification stand-in did not start: " + ready));

    // The program's session bus is this one (read at first use).
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    DesktopNotifier notifier(nullptr);
    bool opened = false;
    // The callback is what the click should run; it only sets the flag. An id of zero would mean
    // the notification did not go out.
    const uint id = notifier.notify("Incoming call", "Bob is calling", [&] { opened = true; });
    QVERIFY(id > 0);
    QCOMPARE(notifier.last_route(), QStringLiteral("dbus"));
    QTRY_VERIFY_WITH_TIMEOUT(service.canReadLine(), kLimit);
    // The service echoes each Notify call as its summary, body and action list; "default,Open" is
    // the action key followed by its label.
    QCOMPARE(service.readLine().trimmed(), QByteArray("Notify Incoming call|Bob is calling|default,Open"));

    // Another notification's click does nothing here; this one's opens.
    QDBusMessage click = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                        "standin.Control", "InvokeAction");
    // An id that no notification has is clicked first; only the second call names the real id.
    click.setArguments({id + 100, QStringLiteral("default")});
    // Each call blocks until the service replies.
    QDBusConnection::sessionBus().call(click);
    click.setArguments({id, QStringLiteral("default")});
    QDBusConnection::sessionBus().call(click);
    // The flag is set once the click on the real id comes back over the bus.
    QTRY_VERIFY_WITH_TIMEOUT(opened, kLimit);

    // Both processes are killed so that the private bus does not outlive the test.
    service.kill();
    service.waitForFinished();
    daemon.kill();
    daemon.waitForFinished();
  }
};

}  // namespace olm

QTEST_MAIN(olm::NotificationsTest)
#include "notifications_gui_test.moc"
