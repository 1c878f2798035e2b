// The list of the network, node table and find windows: columns Name, IP, Port and ID, one row per
// peer or node, refreshed in place (the selected identifier stays selected), a peer menu on right
// click and a call on double click.
#pragma once

#include <QTreeWidget>
#include <optional>
#include <vector>

#include "base/node_id.h"

namespace olm {

struct PeerListItem {
  QString name;
  PeerAddress address;
  int icon = 2;        // 0 trusted (online), 1 trusted not online, 2 anyone else; -1 none
  bool group = false;  // a heading row: only the name is shown
};

class PeerListView final : public QTreeWidget {
  Q_OBJECT

 public:
  enum Column { kName = 0, kIp = 1, kPort = 2, kId = 3 };

  explicit PeerListView(QWidget* parent);

  // Rows 0, 1, 2, ... are written in order (inserted or overwritten), the row with the
  // remembered identifier selected again, surplus rows dropped from the end.
  void show_items(const std::vector<PeerListItem>& items);
  // The row's peer; nothing when its ID does not read as an identifier.
  static std::optional<PeerAddress> peer_of(const QTreeWidgetItem* item);

 Q_SIGNALS:
  void menu_requested(PeerAddress peer, QPoint global_position);
  void call_requested(PeerAddress peer);
};

}  // namespace olm
