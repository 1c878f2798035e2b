/*
 * Builds the Info window's record for a peer or for the user from the telephone's live state. Peer
 * records prefer the stored contact's names and trust over the peer table. status_text turns a
 * status number into its label.
 */
#include "app/info_record.h"

#include "base/utf16_text.h"
#include "identity/key_generation.h"
#include "identity/key_pair.h"
#include "net/udp_node.h"
#include "runtime/telephone.h"
#include "store/stored_lists.h"

namespace olm {

InfoRecord info_for_peer(Telephone& telephone, const PeerAddress& peer) {
  InfoRecord r;
  r.address = peer;
  // When the telephone is stopped, only the address is filled; the record keeps its defaults: not
  // a contact, unauthorised, offline.
  if (!telephone.running()) return r;
  if (auto c = telephone.lists().find_contact(peer.id)) {
    r.contact = true;
    r.name = c->name.value_or(u"");
    r.announced = c->announced_name.value_or(u"");
    // Any nonzero trust value counts as authorised.
    r.authorised = c->trust != 0;
  } else {
    r.name = telephone.node().name(peer);
  }
  r.status = telephone.node().status(peer.id);
  return r;
}

InfoRecord info_for_self(Telephone& telephone) {
  InfoRecord r;
  const KeyPair key = telephone.own_key();
  r.name = key.loaded ? utf8_to_utf16(user_info_text(key.record)) : u"<unknown>";
  r.address = telephone.own_address();
  // The address starts as the own address, then its IP and port are replaced with the external
  // ones.
  r.address.ip = telephone.external_address();
  r.address.port = telephone.settings().remote_port;
  r.authorised = true;
  r.status = 1;
  return r;
}

const char* status_text(int status) {
  switch (status) {
    case 0:
      return "OFFLINE";
    case 1:
      return "ONLINE";
    case 2:
      return "AWAY";
    default:
      return "WRONG STATUS";
  }
}

}  // namespace olm
