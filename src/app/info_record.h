// What the Info window shows about a peer or about the user, gathered from the telephone.
#pragma once

#include <string>

#include "base/node_id.h"

namespace olm {

class Telephone;

struct InfoRecord {
  std::u16string name;
  bool contact = false;
  std::u16string announced;
  PeerAddress address;
  bool authorised = false;
  int status = 0;  // 0 offline, 1 online, 2 away
};

// A peer: the contact's names and trust when it is a contact, otherwise the peer table's name.
InfoRecord info_for_peer(Telephone& telephone, const PeerAddress& peer);
// The user: the key's user info ("<unknown>" without a key), the own identifier, the external
// address (127.0.0.1 until a gateway reports one) and the "RemotePort" setting; always authorised
// and online.
InfoRecord info_for_self(Telephone& telephone);

// "OFFLINE", "ONLINE", "AWAY", else "WRONG STATUS".
const char* status_text(int status);

}  // namespace olm
