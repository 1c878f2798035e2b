// The contact list view: one row per contact ("Name", "IP", "Port", "ID"), with its icon, sorted by
// name. A refresh updates the rows in place by identifier, so the selection and the scroll position
// survive the once-a-second refresh even when rows come and go.
#pragma once

#include <QTreeWidget>
#include <optional>
#include <vector>

#include "app/contact_actions.h"

namespace olm {

class ContactListView final : public QTreeWidget {
  Q_OBJECT

 public:
  enum Column { kName = 0, kIp = 1, kPort = 2, kId = 3 };
  static constexpr int kIconRole = Qt::UserRole + 1;

  explicit ContactListView(QWidget* parent);

  void show_rows(const std::vector<ContactRow>& rows);
  // Selects the row whose "ID" reads as this identifier; false when none does.
  bool select_id(const NodeId& id);
  std::optional<NodeId> selected_id() const;
  // The row's peer as its texts read ("ID" must read as eight words).
  static std::optional<PeerAddress> peer_of(const QTreeWidgetItem* item);

 Q_SIGNALS:
  // Right click on a row, and double click on a row.
  void menu_requested(PeerAddress peer, QPoint global_position);
  void call_requested(PeerAddress peer);
};

}  // namespace olm
