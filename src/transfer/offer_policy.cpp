/*
 * Turns the user's offer rules into an action for a new transfer and carries it out on the engine.
 */
#include "transfer/offer_policy.h"

#include "transfer/save_path.h"

namespace olm {

OfferAction decide_offer(const OfferRules& rules, bool incoming, bool from_contact) {
  if (!incoming) return OfferAction::show;
  // For example, with strangers refused, an incoming offer from a non-contact is refused even when
  // auto_receive is set. Otherwise auto_receive alone decides between receiving and showing.
  if (!rules.accept_from_strangers && !from_contact) return OfferAction::refuse;
  return rules.auto_receive ? OfferAction::receive : OfferAction::show;
}

OfferAction handle_offer(TransferEngine& engine, const TransferOffer& offer, const OfferRules& rules,
                         bool from_contact) {
  const OfferAction action = decide_offer(rules, offer.incoming, from_contact);
  if (action == OfferAction::refuse) engine.refuse(offer.id);
  // The final false argument is passed through unchanged to the engine.
  if (action == OfferAction::receive) engine.accept(offer.id, default_save_path(rules.folder, offer.name), false);
  return action;
}

}  // namespace olm
