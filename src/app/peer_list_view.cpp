/*
 * Refreshes a flat tree of peer rows in place rather than rebuilding it, so the scroll position
 * survives the once-a-second updates. The selection is carried by node identifier: it is read
 * before any row is written and put back afterwards on the row with the same identifier. A right
 * click or a double click becomes a signal that carries the row's peer.
 */
#include "app/peer_list_view.h"

#include <QHeaderView>
#include <algorithm>

#include "app/app_icons.h"
#include "app/peer_columns.h"
#include "app/texts.h"

namespace olm {

PeerListView::PeerListView(QWidget* parent) : QTreeWidget(parent) {
  setObjectName("peer_list");
  set_up_peer_columns(*this);
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    if (auto peer = peer_of(itemAt(pos))) Q_EMIT menu_requested(*peer, viewport()->mapToGlobal(pos));
  });
  connect(this, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
    if (auto peer = peer_of(item)) {
      PeerAddress call;  // the address is looked up when the call opens
      call.id = peer->id;
      Q_EMIT call_requested(call);
    }
  });
}

std::optional<PeerAddress> PeerListView::peer_of(const QTreeWidgetItem* item) {
  return peer_of_row(item);
}

namespace {

// Writes only when the text differs, so unchanged cells cause no item change or repaint.
void set_text(QTreeWidgetItem* item, int column, const QString& text) {
  if (item->text(column) != text) item->setText(column, text);
}

}  // namespace

void PeerListView::show_items(const std::vector<PeerListItem>& items) {
  std::optional<NodeId> selected;
  // Only the first selected row is remembered, and only when its ID parses.
  if (const QList<QTreeWidgetItem*> sel = selectedItems(); !sel.isEmpty()) selected = parse_node_id(sel.first()->text(kId));

  setUpdatesEnabled(false);
  QTreeWidgetItem* reselect = nullptr;
  for (size_t i = 0; i < items.size(); ++i) {
    const PeerListItem& row = items[i];
    QTreeWidgetItem* item = topLevelItem(int(i));
    if (!item) item = new QTreeWidgetItem(this);
    set_text(item, kName, row.name);
    if (row.group) {
      set_text(item, kIp, QString());
      set_text(item, kPort, QString());
      set_text(item, kId, QString());
    } else {
      set_text(item, kIp, qt_text(row.address.ip_text()));
      set_text(item, kPort, QString::number(row.address.port));
      set_text(item, kId, qt_text(row.address.id.text()));
      if (selected && row.address.id == *selected && !reselect) reselect = item;
    }
    const int icon = row.group ? -1 : row.icon;
    // The icon index is stored plus one, so a fresh item, whose empty data reads as 0, already
    // counts as having no icon. A heading (-1) stores 0 and skips setIcon, while icon 2 stores 3.
    if (item->data(kName, Qt::UserRole).toInt() != icon + 1) {
      item->setData(kName, Qt::UserRole, icon + 1);
      item->setIcon(kName, icon < 0 ? QIcon() : contact_icon(icon));
    }
  }
  while (topLevelItemCount() > int(items.size())) delete takeTopLevelItem(topLevelItemCount() - 1);
  // Columns grow to fit their longest text, never below their first widths.
  const int firsts[] = {100, 100, 100, 500};
  for (int c = 0; c < 4; ++c) {
    const int wanted = std::max(firsts[c], sizeHintForColumn(c));
    if (columnWidth(c) != wanted) setColumnWidth(c, wanted);
  }
  // When the remembered identifier is gone, the selection is cleared rather than left on whatever
  // row now sits in that position.
  if (reselect) {
    if (!reselect->isSelected()) {
      clearSelection();
      reselect->setSelected(true);
    }
  } else if (selected) {
    clearSelection();
  }
  setUpdatesEnabled(true);
}

}  // namespace olm
