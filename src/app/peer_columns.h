// The four columns every list of peers shows ("Name", "IP", "Port", "ID") and the selection rules
// they share: the contact list and the network, kademlia and find windows.
#pragma once

#include <QTreeWidget>

namespace olm {

enum PeerColumn { kPeerName = 0, kPeerIp = 1, kPeerPort = 2, kPeerId = 3 };

void set_up_peer_columns(QTreeWidget& view);

}  // namespace olm
