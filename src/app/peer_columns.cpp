#include "app/peer_columns.h"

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

}  // namespace olm
