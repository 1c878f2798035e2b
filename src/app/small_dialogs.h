// The small dialogs: About, Connect to, the Info window, the connection request and Rename.
#pragma once

#include <QDialog>
#include <functional>
#include <optional>
#include <string>

#include "app/info_record.h"
#include "base/node_id.h"

class QLabel;
class QLineEdit;
class QTextEdit;

namespace olm {

// "About": the program's text and picture; modal from the menu and the tray.
class AboutDialog final : public QDialog {
  Q_OBJECT
 public:
  explicit AboutDialog(QWidget* parent);
  QTextEdit* text() const { return text_; }

 private:
  QTextEdit* text_;
};

// "Connect to IP:port": an IPv4 address and a port.
class ConnectDialog final : public QDialog {
  Q_OBJECT
 public:
  explicit ConnectDialog(QWidget* parent);
  // The address as typed; 0.0.0.0 (or nothing readable) means no call.
  PeerAddress address() const;
  QLineEdit* ip_field() const { return ip_; }
  QLineEdit* port_field() const { return port_; }

 private:
  QLineEdit* ip_;
  QLineEdit* port_;
};

// "User Info": what is known about a peer or about the user; modeless.
class InfoWindow final : public QDialog {
  Q_OBJECT
 public:
  InfoWindow(QWidget* parent, const InfoRecord& info);
  // The texts shown, by field: "name", "original", "address", "id", "authorised", "status".
  QString field(const char* name) const;
};

// "Connection Request": one per request, modeless; Ok calls `accept_peer` with the peer.
class ConnectionRequestDialog final : public QDialog {
  Q_OBJECT
 public:
  ConnectionRequestDialog(QWidget* parent, const PeerAddress& peer, const std::u16string& name,
                          std::function<void(const PeerAddress&)> accept_peer);
  const PeerAddress& peer() const { return peer_; }
  QString text() const;

 private:
  PeerAddress peer_;
  QTextEdit* text_;
};

// "Rename": the announced name and a field for the new display name.
class RenameDialog final : public QDialog {
  Q_OBJECT
 public:
  RenameDialog(QWidget* parent, const std::u16string& announced, const std::u16string& display);
  std::u16string new_name() const;
  QLineEdit* name_field() const { return name_; }

 private:
  QLineEdit* name_;
};

// The first line of the About text.
inline constexpr const char* kAboutFirstLine = "OLM Telephone Beta 1.4 260 03/02/14";

}  // namespace olm
