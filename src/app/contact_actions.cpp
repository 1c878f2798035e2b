/*
 * Contact list operations on a running telephone; each one returns early with an empty result,
 * nothing or false when the telephone is not running. The refresh copies the stored contacts under
 * the list lock, asks the node for addresses and presence without holding that lock, then writes
 * the learned addresses back under a second lock. The other actions change the stored list and
 * then save the contacts.
 */
#include "app/contact_actions.h"

#include "base/utf16_text.h"
#include "net/secured_receiver.h"
#include "net/node_table.h"
#include "net/udp_node.h"
#include "runtime/telephone.h"
#include "store/stored_lists.h"

namespace olm {

std::vector<ContactRow> ContactRefresh::run(Telephone& telephone) {
  std::vector<ContactRow> rows;
  if (!telephone.running()) return rows;
  std::vector<Contact> contacts;
  // The contacts are copied so that the node queries below run without holding the list lock.
  telephone.lists().with_lock([&](StoredLists::Lists& l) { contacts.assign(l.contacts.begin(), l.contacts.end()); });

  UdpNode& node = telephone.node();
  std::vector<PeerAddress> filled;
  for (Contact& c : contacts) {
    PeerAddress known;
    if (node.full_address(c.address.id, known)) {
      c.address.ip = known.ip;
      c.address.port = known.port;
      filled.push_back(c.address);
    }
    ContactRow row;
    row.address = c.address;
    row.name = c.name ? *c.name : c.announced_name.value_or(u"");
    // Trust 0 gives the not-authorised icon whatever the presence. Otherwise node status 1 gives
    // icon 0, status 2 gives icon 3, and any other status gives icon 1.
    if (c.trust == 0) {
      row.icon = 2;
    } else {
      const int status = node.status(c.address.id);
      row.icon = status == 1 ? 0 : status == 2 ? 3 : 1;
    }
    rows.push_back(std::move(row));
  }
  // Addresses are written back by identifier, not by position, because the list may have changed
  // since the copy. A contact removed in the meantime simply gets no update.
  if (!filled.empty()) {
    telephone.lists().with_lock([&](StoredLists::Lists& l) {
      for (Contact& c : l.contacts)
        for (const PeerAddress& a : filled)
          if (c.address.id == a.id) {
            c.address.ip = a.ip;
            c.address.port = a.port;
          }
    });
  }
  // Starting from 20, calls 1 to 20 count down to 0. Call 21 pings and resets the count to 30, so
  // the next ping comes on call 52.
  if (countdown_ == 0) {
    for (const ContactRow& r : rows) telephone.table().contact_ping(r.address);
    countdown_ = 30;
  } else {
    --countdown_;
  }
  return rows;
}

void add_peer_to_contacts(Telephone& telephone, const PeerAddress& peer) {
  if (!telephone.running()) return;
  const std::u16string name = telephone.node().name(peer);
  telephone.lists().add_contact(peer, name, name, 0);
  telephone.save_contacts();
}

void send_connection_request(Telephone& telephone, PeerAddress peer) {
  if (!telephone.running()) return;
  const uint8_t body[4] = {0, 0, 0, 0};
  telephone.node().send_secured(peer, MSG_CALL, body, sizeof body);
}

std::optional<std::string> authorize_question(Telephone& telephone, const NodeId& id) {
  if (!telephone.running()) return std::nullopt;
  const auto c = telephone.lists().find_contact(id);
  if (!c) return std::nullopt;
  return "Do you want to authorize following user:\nName: " + utf16_to_utf8(c->name.value_or(u"")) +
         "\nOriginal name: " + utf16_to_utf8(c->announced_name.value_or(u"")) + "\nID: " + id.text() +
         "\nIP: " + c->address.ip_text() + "\nPort: " + std::to_string(c->address.port);
}

bool set_contact_trust(Telephone& telephone, const NodeId& id, bool trusted) {
  // The contacts are saved only when set_trust reports that the contact was found.
  if (!telephone.running() || !telephone.lists().set_trust(id, trusted ? 1 : 0)) return false;
  telephone.save_contacts();
  return true;
}

void remove_contact(Telephone& telephone, const NodeId& id) {
  if (!telephone.running()) return;
  telephone.lists().remove_contact(id);
  telephone.save_contacts();
}

}  // namespace olm
