// What the contact list does with the telephone, without widgets: the rows of a refresh, and the
// actions of the contact menu and the connection request dialog.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/node_id.h"

namespace olm {

class Telephone;

// One row of the contact list view.
struct ContactRow {
  PeerAddress address;
  std::u16string name;  // the display name, or the announced name when there is none
  int icon = 2;         // 0 authorised online, 1 authorised offline, 2 not authorised, 3 authorised away
};

// The once-a-second refresh: the contacts in order, each with its address filled in from the peer
// table (kept in the contact list, in memory) and its icon. Every 31st call (the first after 21)
// the node table pings every contact.
class ContactRefresh {
 public:
  std::vector<ContactRow> run(Telephone& telephone);

 private:
  int countdown_ = 20;
};

// Adds the peer with its announced name ("<unknown>" without a peer table entry) as both names,
// untrusted, then saves and signs the list (also when it was there already).
void add_peer_to_contacts(Telephone& telephone, const PeerAddress& peer);
// A call message of four zero bytes: the peer is asked to add us.
void send_connection_request(Telephone& telephone, PeerAddress peer);
// The question asked before "Authorize"; nothing when the contact is gone.
std::optional<std::string> authorize_question(Telephone& telephone, const NodeId& id);
// Trust set or cleared, then the list saved and signed; false when the contact is gone.
bool set_contact_trust(Telephone& telephone, const NodeId& id, bool trusted);
void remove_contact(Telephone& telephone, const NodeId& id);

}  // namespace olm
