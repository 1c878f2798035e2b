// Desktop notifications (an incoming call, a chat line while its window is hidden, a file offer):
// org.freedesktop.Notifications over the session bus, or the tray icon's message when no
// notification server answers. Clicking a notification runs its action.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <map>

class QSystemTrayIcon;

namespace olm {

class DesktopNotifier final : public QObject {
  Q_OBJECT

 public:
  explicit DesktopNotifier(QSystemTrayIcon* tray, QObject* parent = nullptr);

  // Shows a notification; `clicked` runs on the GUI thread when the user clicks it. Returns the
  // server's id, or 0 when the tray message was used (or nothing could be shown).
  uint notify(const QString& summary, const QString& body, std::function<void()> clicked);

  // How the last notification went out: "dbus", "tray" or "none".
  QString last_route() const { return last_route_; }

 private Q_SLOTS:
  void action_invoked(uint id, const QString& key);
  void closed(uint id, uint reason);

 private:
  QPointer<QSystemTrayIcon> tray_;
  bool subscribed_ = false;
  std::map<uint, std::function<void()>> actions_;
  std::function<void()> tray_action_;
  QString last_route_ = QStringLiteral("none");
};

}  // namespace olm
