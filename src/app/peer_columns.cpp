/*
 * One column layout, and one way of reading a row back into a PeerAddress, shared by every peer
 * list.
 */
#include "app/peer_columns.h"

#include "app/texts.h"

namespace olm {

void set_up_peer_columns(QTreeWidget& view) {
  view.setColumnCount(4);
  view.setHeaderLabels({QTreeWidget::tr("Name"), QTreeWidget::tr("IP"), QTreeWidget::tr("Port"), QTreeWidget::tr("ID")});
  view.setColumnWidth(kPeerName, 100);
  view.setColumnWidth(kPeerIp, 100);
  view.setColumnWidth(kPeerPort, 100);
  view.setColumnWidth(kPeerId, 500);
  view.setRootIsDecorated(false);
  view.setUniformRowHeights(true);
  view.setSelectionMode(QAbstractItemView::SingleSelection);
  view.setSelectionBehavior(QAbstractItemView::SelectRows);
  view.setAllColumnsShowFocus(true);
}

// A null item, or an ID that parse_node_id rejects, gives nothing. A Port text that is not a
// number reads as 0, and values above 65535 wrap in the cast, so 70000 becomes 4464.
std::optional<PeerAddress> peer_of_row(const QTreeWidgetItem* item) {
  if (!item) return std::nullopt;
  const std::optional<NodeId> id = parse_node_id(item->text(kPeerId));
  if (!id) return std::nullopt;
  PeerAddress p;
  p.id = *id;
  p.ip = parse_ip(item->text(kPeerIp));
  p.port = uint16_t(item->text(kPeerPort).toUInt());
  return p;
}

}  // namespace olm
