/*
 * Implements the test call link. Each side's sender posts MSG_CALL bodies into one shared queue
 * under a single mutex, and faults are rolled there from a seeded generator. Deliveries are taken
 * one at a time by pump or by the delivery thread, which calls the other side's receiver with the
 * lock released. The record of sent types is written before any fault is rolled.
 */
#include "call_link.h"

#include "base/byte_order.h"

namespace olm::test {

CallLink::CallLink(Faults faults) : faults_(faults), rng_(faults.seed) {
  for (int i = 0; i < 2; ++i) {
    ends_[i].link = this;
    ends_[i].side = i;
  }
}

CallLink::~CallLink() {
  if (delivery_.joinable()) {
    delivery_.request_stop();
    wake_.notify_all();
    delivery_.join();
  }
}

void CallLink::set_receiver(int side, Receiver r) {
  std::lock_guard g(lock_);
  receivers_[side] = std::move(r);
}

void CallLink::set_faults(Faults faults) {
  std::lock_guard g(lock_);
  faults_ = faults;
}

// Other message types are neither queued nor recorded and report 0 bytes. A MSG_CALL reports its
// full length even when the faults later drop it.
size_t CallLink::End::send_secured(PeerAddress&, uint32_t inner_type, const uint8_t* body, size_t len) {
  if (inner_type != MSG_CALL) return 0;
  link->post(side, body, len);
  return len;
}

// One generator step per roll keeps a given seed and fault settings reproducible. The top 24 bits
// give a value in [0, 1), so p = 0 never hits and p = 1 always does.
bool CallLink::chance(double p) {
  rng_ = rng_ * 1664525u + 1013904223u;
  return double(rng_ >> 8) / double(1u << 24) < p;
}

void CallLink::post(int from, const uint8_t* body, size_t len) {
  {
    std::lock_guard g(lock_);
    // A body shorter than a word is recorded as 0xFFFFFFFF.
    sent_[from].push_back(len >= 4 ? load_le32(body) : 0xFFFFFFFFu);
    if (chance(faults_.loss)) return;
    const int copies = chance(faults_.duplicate) ? 2 : 1;
    for (int c = 0; c < copies; ++c) {
      Message m{1 - from, std::vector<uint8_t>(body, body + len)};
      // A copy is moved only when the queue already holds something, which keeps the modulo off
      // zero. Each duplicate rolls for itself.
      if (!queue_.empty() && chance(faults_.reorder)) {
        rng_ = rng_ * 1664525u + 1013904223u;
        queue_.insert(queue_.begin() + (rng_ >> 8) % queue_.size(), std::move(m));
      } else {
        queue_.push_back(std::move(m));
      }
    }
  }
  // Notified after the lock is released, so the delivery thread can take the message at once.
  wake_.notify_all();
}

bool CallLink::deliver_one() {
  Message m;
  Receiver r;
  {
    std::lock_guard g(lock_);
    if (queue_.empty()) return false;
    m = std::move(queue_.front());
    queue_.pop_front();
    // The receiver is copied so it can run without the lock. A receiver that sends calls post,
    // which locks the same non-recursive mutex.
    r = receivers_[m.to];
  }
  if (r) r(m.body.data(), m.body.size());
  return true;
}

size_t CallLink::pump(size_t max_rounds) {
  size_t n = 0;
  while (n < max_rounds && deliver_one()) ++n;
  return n;
}

void CallLink::start_delivery_thread() {
  delivery_ = std::jthread([this](std::stop_token st) {
    while (!st.stop_requested()) {
      if (deliver_one()) continue;
      std::unique_lock g(lock_);
      wake_.wait_for(g, st, std::chrono::milliseconds(50), [this] { return !queue_.empty(); });
    }
  });
}

std::vector<uint32_t> CallLink::sent_types(int side) const {
  std::lock_guard g(lock_);
  return sent_[side];
}

size_t CallLink::count_sent(int side, uint32_t type) const {
  std::lock_guard g(lock_);
  size_t n = 0;
  for (uint32_t t : sent_[side]) n += t == type;
  return n;
}

void CallLink::clear_record() {
  std::lock_guard g(lock_);
  sent_[0].clear();
  sent_[1].clear();
}

}  // namespace olm::test
