/*
 * Runs one state machine per key of the user's name, stepped by tick() once a second: Waiting,
 * then Walking, then Held, then Confirming, then back to Held or to a new walk. VALUE and
 * VALUE_NODES answers from the table advance walks and checks. session_ready() re-asks candidates
 * that lost a query for want of a session. An empty name creates no records.
 */
#include "net/name_publication.h"

namespace olm {

NamePublication::NamePublication(const NodeId& own, std::u16string_view user_name) : own_(own) {
  if (user_name.empty()) return;
  for (const TableKey& key : name_keys(user_name)) {
    NameKeyEntry r;
    r.key = key;
    r.value = own;
    records_.push_back(std::move(r));
  }
}

// A walking record after an answer or a tick: store once the walk gets no closer.
void NamePublication::after_answer(NameKeyEntry& r, NameMessenger& m) {
  if (r.state != NameState::Walking) return;
  // Asking first lets due retries and new candidates go out before deciding whether the walk is
  // over.
  r.walk.ask(m.now_ms(), r.sender(m));
  if (!r.walk.settled(kClosestSize) && !r.walk.idle()) return;
  // These are in distance order, so holders.back() is the farthest holder.
  r.holders = r.walk.nearest_answered(kClosestSize);
  r.end_walk();
  // Nobody answered: the record waits kNameRetrySeconds ticks and walks again.
  if (r.holders.empty()) {
    r.state = NameState::Waiting;
    r.timer = kNameRetrySeconds;
    return;
  }
  for (const PeerAddress& h : r.holders) m.store(h, r.key, r.value);
  r.state = NameState::Held;
  r.timer = kHeldCheckSeconds;
  r.walked_ms = m.now_ms();
}

void NamePublication::check_held(NameKeyEntry& r, NameMessenger& m) {
  // A node nearer the key than the farthest holder: the nearest nodes changed.
  const NodeId target = key_as_id(r.key);
  bool nearer_known = false;
  // Only nodes confirmed over a session count. With fewer than kClosestSize holders, any such
  // non-holder counts as nearer.
  for (const PeerAddress& p : m.nearest(target, kClosestSize, true)) {
    bool holder = false;
    for (const PeerAddress& h : r.holders) holder |= h.id == p.id;
    if (!holder && (r.holders.size() < kClosestSize || compare_distance(p.id, r.holders.back().id, target) < 0))
      nearer_known = true;
  }
  if (nearer_known || m.now_ms() - r.walked_ms >= kRewalkMs) {
    r.holders.clear();
    r.start_walk(own_, m);
    after_answer(r, m);
    return;
  }
  // Bit i belongs to holders[i]. Bits from the last check are cleared so each holder must answer
  // again.
  r.confirmed = 0;
  for (const PeerAddress& h : r.holders) m.find_value(h, r.key);
  r.queries += uint32_t(r.holders.size());
  r.state = NameState::Confirming;
  r.timer = kConfirmWaitSeconds;
}

void NamePublication::finish_check(NameKeyEntry& r, NameMessenger& m) {
  // Example: 3 holders give a mask of 0b111. A confirmed value of 0b101 means holder 1 did not
  // answer, so the name walks again.
  const uint32_t all = (1u << r.holders.size()) - 1;
  if ((r.confirmed & all) == all) {
    r.state = NameState::Held;
    r.timer = kHeldCheckSeconds;
    return;
  }
  r.holders.clear();  // a holder is gone or lost the pair: publish again on the nearest nodes
  r.start_walk(own_, m);
  after_answer(r, m);
}

void NamePublication::tick(NameMessenger& m) {
  for (NameKeyEntry& r : records_) {
    switch (r.state) {
      // The timer counts down one per tick, and the walk starts on the tick that finds it at 0. A
      // new record therefore walks on its first tick.
      case NameState::Waiting:
        if (r.timer > 0) {
          --r.timer;
        } else {
          r.start_walk(own_, m);
          after_answer(r, m);
        }
        break;
      case NameState::Walking:
        after_answer(r, m);
        break;
      case NameState::Held:
        if (r.timer > 0)
          --r.timer;
        else
          check_held(r, m);
        break;
      case NameState::Confirming:
        if (r.timer > 0) {
          --r.timer;
          // The timer starts at 10, so unanswered holders are asked again when it reaches 9, 6 and
          // 3. The check ends on the tick after it reaches 0.
          if (r.timer > 0 && r.timer % kConfirmResendSeconds == 0)
            for (size_t i = 0; i < r.holders.size(); ++i)
              if (!(r.confirmed & (1u << i))) {
                m.find_value(r.holders[i], r.key);
                ++r.queries;
              }
        } else {
          finish_check(r, m);
        }
        break;
      case NameState::Found:
      case NameState::GaveUp:
        break;
    }
  }
}

void NamePublication::on_value(const TableKey& key, const PeerAddress& from, NameMessenger& m) {
  for (NameKeyEntry& r : records_) {
    if (r.key != key) continue;
    if (r.state == NameState::Walking) {
      // A VALUE from a node that is not a candidate does not advance the walk.
      if (r.walk.answered(from.id)) after_answer(r, m);
    } else if (r.state == NameState::Confirming) {
      // Only the answering holder's bit is set. Records in other states ignore the VALUE.
      for (size_t i = 0; i < r.holders.size(); ++i)
        if (r.holders[i].id == from.id) r.confirmed |= 1u << i;
    }
  }
}

uint64_t NamePublication::pending_query(const NodeId& from) {
  uint64_t seq = 0;
  earliest_pending(records_, from, &seq);
  return seq;
}

void NamePublication::on_value_nodes(const PeerAddress& from, const std::vector<PeerAddress>& listed,
                                     NameMessenger& m) {
  // A walk awaiting the sender takes the answer first. Only when none does is it read as a check's
  // holder without the pair.
  if (NameKeyEntry* r = earliest_pending(records_, from.id, nullptr)) {
    r->walk.answered(from.id);
    for (const PeerAddress& n : listed) r->walk.offer(n);
    after_answer(*r, m);
    return;
  }
  for (NameKeyEntry& r : records_) {
    if (r.state == NameState::Confirming) {
      // A holder that answers without the pair has lost it (it restarted): store it there again.
      for (size_t i = 0; i < r.holders.size(); ++i)
        if (r.holders[i].id == from.id && !(r.confirmed & (1u << i))) m.store(r.holders[i], r.key, r.value);
    }
  }
}

void NamePublication::session_ready(const NodeId& id, NameMessenger& m) {
  for (NameKeyEntry& r : records_)
    if (r.state == NameState::Walking) r.walk.session_ready(id, m.now_ms(), r.sender(m));
}

std::vector<NameKeyRecord> NamePublication::view() const {
  std::vector<NameKeyRecord> out;
  for (const NameKeyEntry& r : records_) out.push_back(r.view());
  return out;
}

}  // namespace olm
