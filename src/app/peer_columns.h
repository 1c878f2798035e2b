// The four columns every list of peers shows ("Name", "IP", "Port", "ID") and the selection rules
// they share: the contact list and the network, kademlia and find windows.
#pragma once

#include <QTreeWidget>

#include <optional>

#include "base/node_id.h"

namespace olm {

enum PeerColumn { kPeerName = 0, kPeerIp = 1, kPeerPort = 2, kPeerId = 3 };

void set_up_peer_columns(QTreeWidget& view);
// The peer a row shows: its "ID" read as a NodeId (none when it does not read as one), "IP" and
// "Port".
std::optional<PeerAddress> peer_of_row(const QTreeWidgetItem* item);

}  // namespace olm
