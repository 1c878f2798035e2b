/*
 * A sorted tree of contacts that turns right clicks and double clicks into peer signals and
 * rewrites its rows on each refresh. show_rows matches rows by their ID text, reuses or creates
 * items, and deletes items whose contact is absent. It then restores the selection by identifier,
 * since turning sorting back on can move rows.
 */
#include "app/contact_list_view.h"

#include <QHeaderView>
#include <unordered_map>

#include "app/app_icons.h"
#include "app/peer_columns.h"
#include "app/texts.h"

namespace olm {

ContactListView::ContactListView(QWidget* parent) : QTreeWidget(parent) {
  setObjectName("contact_list");
  set_up_peer_columns(*this);
  setFrameShape(QFrame::StyledPanel);
  setFrameShadow(QFrame::Sunken);
  setSortingEnabled(true);
  sortByColumn(kName, Qt::AscendingOrder);
  setContextMenuPolicy(Qt::CustomContextMenu);

  connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    QTreeWidgetItem* item = itemAt(pos);
    if (!item) return;
    // Only rows whose texts read as a peer raise the menu. The click position is mapped to screen
    // coordinates for the popup.
    if (auto peer = peer_of(item)) Q_EMIT menu_requested(*peer, viewport()->mapToGlobal(pos));
  });
  connect(this, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
    if (!item) return;
    const std::optional<NodeId> id = parse_node_id(item->text(kId));
    if (!id) return;
    PeerAddress peer;  // the address is looked up when the call opens
    peer.id = *id;
    Q_EMIT call_requested(peer);
  });
}

std::optional<PeerAddress> ContactListView::peer_of(const QTreeWidgetItem* item) {
  return peer_of_row(item);
}

std::optional<NodeId> ContactListView::selected_id() const {
  const QList<QTreeWidgetItem*> sel = selectedItems();
  if (sel.isEmpty()) return std::nullopt;
  return parse_node_id(sel.first()->text(kId));
}

void ContactListView::show_rows(const std::vector<ContactRow>& rows) {
  const std::optional<NodeId> selected = selected_id();
  setSortingEnabled(false);  // rows are not moved while they are written

  // Items are keyed by their ID text. Each one matched below is taken out of the map, so whatever
  // remains afterwards belongs to contacts that are no longer in the rows.
  std::unordered_map<std::string, QTreeWidgetItem*> existing;
  for (int i = 0; i < topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = topLevelItem(i);
    existing.emplace(item->text(kId).toStdString(), item);
  }
  std::vector<QTreeWidgetItem*> kept;
  for (const ContactRow& row : rows) {
    const std::string id = row.address.id.text();
    QTreeWidgetItem* item;
    auto it = existing.find(id);
    if (it != existing.end()) {
      item = it->second;
      existing.erase(it);
    } else {
      item = new QTreeWidgetItem(this);
      item->setText(kId, QString::fromStdString(id));
    }
    const QString name = qt_text(row.name);
    // Texts are set only when they differ, so unchanged cells are left as they are.
    if (item->text(kName) != name) item->setText(kName, name);
    const QString ip = qt_text(row.address.ip_text());
    if (item->text(kIp) != ip) item->setText(kIp, ip);
    const QString port = QString::number(row.address.port);
    if (item->text(kPort) != port) item->setText(kPort, port);
    // The null-icon check covers new items. Their role data is unset and reads as 0, which would
    // otherwise match a row with icon 0 and leave the item without an icon.
    if (item->data(kName, kIconRole).toInt() != row.icon || item->icon(kName).isNull()) {
      item->setData(kName, kIconRole, row.icon);
      item->setIcon(kName, contact_icon(row.icon));
    }
  }
  for (auto& [id, item] : existing) delete item;  // contacts that are gone

  setSortingEnabled(true);
  if (selected) select_id(*selected);
}

bool ContactListView::select_id(const NodeId& id) {
  for (int i = 0; i < topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = topLevelItem(i);
    const std::optional<NodeId> row_id = parse_node_id(item->text(kId));
    if (!row_id) return false;
    if (*row_id == id) {
      if (!item->isSelected()) {
        clearSelection();
        item->setSelected(true);
      }
      // NoUpdate makes the row current for keyboard focus without touching the selection just set.
      setCurrentItem(item, kName, QItemSelectionModel::NoUpdate);
      return true;
    }
  }
  return false;
}

}  // namespace olm
