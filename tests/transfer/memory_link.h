// Two transfer endpoints joined by an in-memory link that the test pumps by hand: datagrams can be
// lost, duplicated and delivered out of order (seeded, so every run is the same), or dropped by a
// filter; every datagram is recorded on its way.
#pragma once

#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <vector>

#include "net/secured_receiver.h"
#include "transfer/transfer_protocol.h"

namespace olm::test {

struct LinkDatagram {
  int to = 0;  // 0 or 1
  PeerAddress from;
  std::vector<uint8_t> body;
  uint8_t subtype() const { return body.size() >= 4 ? body[0] : 0xFF; }
  uint64_t index() const { return body.size() >= 12 ? read_transfer_u64(body.data()) : ~uint64_t(0); }
};

class MemoryLink {
 public:
  MemoryLink() {
    for (int side = 0; side < 2; ++side) {
      address_[side].id.w[0] = 0xA11CE000u + uint32_t(side);
      address_[side].ip = 0x7F000001;
      address_[side].port = uint16_t(40000 + side);
      endpoint_[side].link = this;
      endpoint_[side].side = side;
    }
  }

  // The sender of side 0 or 1 and that side's address as the other side sees it.
  SecuredSender& sender(int side) { return endpoint_[side]; }
  const PeerAddress& address(int side) const { return address_[side]; }
  void attach(int side, SecuredReceiver* receiver) { receiver_[side] = receiver; }

  double loss = 0, duplication = 0;
  bool reorder = false;
  // Drops a datagram before it is queued when it returns true.
  std::function<bool(const LinkDatagram&)> drop;

  // Delivers queued datagrams (and those sent meanwhile) until none is left or `limit` were
  // delivered. Returns how many were delivered.
  size_t pump(size_t limit = SIZE_MAX) {
    size_t n = 0;
    for (;;) {
      LinkDatagram d;
      {
        std::lock_guard g(m_);
        if (queue_.empty() || n >= limit) return n;
        size_t pick = reorder ? size_t(rng_() % queue_.size()) : 0;
        d = std::move(queue_[pick]);
        queue_.erase(queue_.begin() + std::ptrdiff_t(pick));
      }
      ++n;
      if (receiver_[d.to]) receiver_[d.to]->on_secured(d.from, d.body.data(), d.body.size());
    }
  }

  std::vector<LinkDatagram> sent() const {
    std::lock_guard g(m_);
    return sent_;
  }
  std::vector<LinkDatagram> sent_to(int side, uint8_t subtype) const {
    std::vector<LinkDatagram> out;
    for (LinkDatagram& d : sent())
      if (d.to == side && d.subtype() == subtype) out.push_back(std::move(d));
    return out;
  }
  void clear_sent() {
    std::lock_guard g(m_);
    sent_.clear();
  }
  size_t queued() const {
    std::lock_guard g(m_);
    return queue_.size();
  }

 private:
  struct Endpoint : SecuredSender {
    MemoryLink* link = nullptr;
    int side = 0;
    size_t send_secured(PeerAddress& to, uint32_t inner_type, const uint8_t* body, size_t len) override {
      if (inner_type != MSG_TRANSFER) return 0;
      (void)to;
      link->queue(LinkDatagram{1 - side, link->address_[side], std::vector<uint8_t>(body, body + len)});
      return len + 56;
    }
  };

  void queue(LinkDatagram d) {
    std::lock_guard g(m_);
    sent_.push_back(d);
    if (drop && drop(d)) return;
    std::uniform_real_distribution<double> u(0, 1);
    if (loss > 0 && u(rng_) < loss) return;
    if (duplication > 0 && u(rng_) < duplication) queue_.push_back(d);
    queue_.push_back(std::move(d));
  }

  mutable std::mutex m_;
  std::mt19937_64 rng_{20261213};
  std::deque<LinkDatagram> queue_;
  std::vector<LinkDatagram> sent_;
  PeerAddress address_[2];
  Endpoint endpoint_[2];
  SecuredReceiver* receiver_[2] = {nullptr, nullptr};
};

}  // namespace olm::test
