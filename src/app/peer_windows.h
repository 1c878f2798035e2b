// The windows that list peers: the network window (the peer table), the node table window (256
// buckets, each under its "Group n" row) and the find dialog. Each refreshes once a second from
// copies taken under the core's own locks, never drawing while one is held.
#pragma once

#include <QDialog>
#include <QTimer>
#include <QWidget>
#include <optional>
#include <vector>

#include "app/peer_list_view.h"

class QLineEdit;

namespace olm {

class MainWindow;
class Telephone;

// The rows, without widgets (the tests read them too).
std::vector<PeerListItem> network_rows(Telephone& telephone);
std::vector<PeerListItem> node_table_rows(Telephone& telephone);

// The peer menu and the double click of every peer list, acting through the main window.
void connect_peer_actions(PeerListView* list, Telephone& telephone, MainWindow* main);

class PeerListWindow : public QWidget {
  Q_OBJECT

 public:
  PeerListWindow(Telephone& telephone, MainWindow* main, const QString& title);
  PeerListView* list() const { return list_; }
  void refresh();
  QSize sizeHint() const override { return QSize(960, 420); }

 protected:
  virtual std::vector<PeerListItem> rows() = 0;
  Telephone& telephone_;

 private:
  PeerListView* list_;
  QTimer timer_;
};

class NetworkWindow final : public PeerListWindow {
  Q_OBJECT
 public:
  NetworkWindow(Telephone& telephone, MainWindow* main);

 protected:
  std::vector<PeerListItem> rows() override { return network_rows(telephone_); }
};

class NodeTableWindow final : public PeerListWindow {
  Q_OBJECT
 public:
  NodeTableWindow(Telephone& telephone, MainWindow* main);

 protected:
  std::vector<PeerListItem> rows() override { return node_table_rows(telephone_); }
};

// "Find user": any number at a time, each destroyed when closed.
class FindDialog final : public QDialog {
  Q_OBJECT

 public:
  FindDialog(Telephone& telephone, MainWindow* main);
  // "Find" with the text box's text.
  void find();
  void refresh();
  QLineEdit* text_box() const { return text_; }
  PeerListView* list() const { return list_; }
  QSize sizeHint() const override { return QSize(960, 420); }

 private:
  std::vector<PeerListItem> rows();

  Telephone& telephone_;
  QLineEdit* text_;
  PeerListView* list_;
  QTimer timer_;
  std::u16string str_;            // the typed text of the last search
  std::optional<NodeId> id_;      // identifier criterion
  std::optional<uint32_t> ip_;    // address criterion, kept until another address is typed
};

}  // namespace olm
