/*
 * Shows a notification through the freedesktop notification service when the session bus answers,
 * and as a tray message otherwise, keeping a click action for it. D-Bus actions are kept per
 * notification id until the default action is invoked or the server reports the notification
 * closed. The tray keeps only one action: the one for the latest message.
 */
#include "app/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QSystemTrayIcon>
#include <QVariantMap>

namespace olm {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
}  // namespace

DesktopNotifier::DesktopNotifier(QSystemTrayIcon* tray, QObject* parent) : QObject(parent), tray_(tray) {
  if (tray_)
    connect(tray_, &QSystemTrayIcon::messageClicked, this, [this] {
      if (tray_action_) tray_action_();
    });
}

uint DesktopNotifier::notify(const QString& summary, const QString& body, std::function<void()> clicked) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    // The two signal subscriptions are made once per object, on the first notify that finds the
    // bus connected.
    if (!subscribed_) {
      bus.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), this,
                  SLOT(action_invoked(uint, QString)));
      bus.connect(kService, kPath, kService, QStringLiteral("NotificationClosed"), this, SLOT(closed(uint, uint)));
      subscribed_ = true;
    }
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    // susssasa{sv}i: replaces_id is a uint and urgency a byte.
    const QVariantMap hints{{QStringLiteral("urgency"), QVariant::fromValue<uchar>(1)},
                            {QStringLiteral("desktop-entry"), QStringLiteral("olm-telephone")}};
    // The arguments follow Notify's order: app name, replaces id 0 for a new notification, icon,
    // summary, body, the action key and label pair, hints, and -1 for the server's default
    // timeout.
    m.setArguments({QStringLiteral("OLM Telephone"), 0u, QStringLiteral("olm-telephone"), summary, body,
                    QStringList{QStringLiteral("default"), tr("Open")}, hints, -1});
    // This blocks the GUI thread for up to two seconds. An error, a timeout or a returned id of 0
    // all fall through to the tray.
    QDBusReply<uint> reply = bus.call(m, QDBus::Block, 2000);
    if (reply.isValid() && reply.value() != 0) {
      actions_[reply.value()] = std::move(clicked);
      last_route_ = QStringLiteral("dbus");
      return reply.value();
    }
  }
  if (tray_ && tray_->isVisible() && QSystemTrayIcon::supportsMessages()) {
    tray_action_ = std::move(clicked);
    tray_->showMessage(summary, body, QSystemTrayIcon::Information);
    last_route_ = QStringLiteral("tray");
    return 0;
  }
  last_route_ = QStringLiteral("none");
  return 0;
}

void DesktopNotifier::action_invoked(uint id, const QString& key) {
  auto it = actions_.find(id);
  if (it == actions_.end() || key != QLatin1String("default")) return;
  // The action is moved out and erased before it runs, so it can call notify itself without
  // disturbing this entry.
  auto action = std::move(it->second);
  actions_.erase(it);
  if (action) action();
}

void DesktopNotifier::closed(uint id, uint) { actions_.erase(id); }

}  // namespace olm
