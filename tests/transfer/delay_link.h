// Two transfer endpoints joined by an in-memory link with a fixed one-way delay. Each side's
// datagrams are delivered in order of arrival by a thread of that side's own, as a node's receive
// thread would.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "net/secured_receiver.h"

namespace olm::test {

// Each side's incoming datagrams sit in a queue ordered by due time and are delivered by that
// side's own thread.
class DelayLink {
 public:
  explicit DelayLink(std::chrono::microseconds one_way) : delay_(one_way) {
    for (int side = 0; side < 2; ++side) {
      // The two sides differ in the identifier's first word and in their ports, 41000 and 41001.
      address_[side].id.w[0] = 0xDE1A0000u + uint32_t(side);
      address_[side].ip = 0x7F000001;
      address_[side].port = uint16_t(41000 + side);
      endpoint_[side].link = this;
      endpoint_[side].side = side;
    }
    for (int side = 0; side < 2; ++side)
      direction_[side].thread = std::jthread([this, side](std::stop_token stop) { run(stop, direction_[side]); });
  }
  ~DelayLink() {
    for (Direction& d : direction_) {
      d.thread.request_stop();
      // The notify wakes a waiting thread so it sees the stop; assigning an empty jthread then
      // joins it before the members go.
      d.cv.notify_all();
      d.thread = std::jthread();
    }
  }

  SecuredSender& sender(int side) { return endpoint_[side]; }
  const PeerAddress& address(int side) const { return address_[side]; }
  // Attach before sending; detach (nullptr) before the receiver goes.
  void attach(int side, SecuredReceiver* r) {
    std::lock_guard g(direction_[side].deliver_m);
    direction_[side].receiver = r;
  }

 private:
  using Time = std::chrono::steady_clock::time_point;
  struct Datagram {
    Time due;
    uint64_t seq;
    int to;
    std::vector<uint8_t> body;
    // Equal due times fall back to seq, so datagrams sent with the same due time keep their send
    // order; with std::greater the earliest is on top.
    bool operator>(const Datagram& o) const { return due != o.due ? due > o.due : seq > o.seq; }
  };
  struct Endpoint : SecuredSender {
    DelayLink* link = nullptr;
    int side = 0;
    size_t send_secured(PeerAddress&, uint32_t, const uint8_t* body, size_t len) override {
      // A send from one side goes into the direction toward the other side.
      Direction& d = link->direction_[1 - side];
      std::lock_guard g(d.m);
      d.queue.push({std::chrono::steady_clock::now() + link->delay_, d.seq++, 1 - side,
                    std::vector<uint8_t>(body, body + len)});
      d.cv.notify_all();
      // Reports len + 56 bytes as sent.
      return len + 56;
    }
  };
  // The datagrams towards one side.
  struct Direction {
    // Delivery holds deliver_m rather than m, so attach waits for an on_secured in progress while
    // senders can keep queuing.
    std::mutex deliver_m;
    SecuredReceiver* receiver = nullptr;
    std::mutex m;
    std::condition_variable cv;
    std::priority_queue<Datagram, std::vector<Datagram>, std::greater<>> queue;
    uint64_t seq = 0;
    std::jthread thread;
  };

  void run(std::stop_token stop, Direction& dir) {
    std::unique_lock g(dir.m);
    while (!stop.stop_requested()) {
      if (dir.queue.empty()) {
        // The wait is bounded at 20 ms, so a stop is seen even without a notify.
        dir.cv.wait_for(g, std::chrono::milliseconds(20));
        continue;
      }
      const Time due = dir.queue.top().due;
      if (std::chrono::steady_clock::now() < due) {
        // A new datagram wakes the wait early and the loop rereads the top, which may now be due
        // sooner.
        dir.cv.wait_until(g, due);
        continue;
      }
      Datagram d = dir.queue.top();
      dir.queue.pop();
      // m is released during delivery so the receiver can send back through the link without
      // waiting on this lock.
      g.unlock();
      {
        std::lock_guard dg(dir.deliver_m);
        // The sender's address is the side opposite the destination.
        if (dir.receiver) dir.receiver->on_secured(address_[1 - d.to], d.body.data(), d.body.size());
      }
      g.lock();
    }
  }

  std::chrono::microseconds delay_;
  PeerAddress address_[2];
  Endpoint endpoint_[2];
  Direction direction_[2];
};

}  // namespace olm::test
