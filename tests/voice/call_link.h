// Two ends of a call link for the voice tests: what one end sends as a MSG_CALL body arrives at the
// other end's receiver, through a queue with chosen loss, duplication and reordering. Deliveries
// happen when the test pumps the link, or continuously on a delivery thread (as the network's
// receive thread would).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "net/secured_receiver.h"

namespace olm::test {

struct LinkFaults {
  double loss = 0;       // share of messages dropped
  double duplicate = 0;  // share of messages sent twice
  double reorder = 0;    // share of messages put at a random place in the queue
  uint32_t seed = 1;
};

class CallLink {
 public:
  using Faults = LinkFaults;
  using Receiver = std::function<void(const uint8_t* body, size_t len)>;

  explicit CallLink(Faults faults = {});
  ~CallLink();

  // The sender of side 0 (A) or 1 (B); what it sends goes to the other side.
  SecuredSender& end(int side) { return ends_[side]; }
  void set_receiver(int side, Receiver r);
  void set_faults(Faults faults);

  // Delivers what is queued, and what those deliveries send, until the queue is empty or
  // max_rounds messages have gone. Returns how many were delivered.
  size_t pump(size_t max_rounds = 100000);
  // Delivers continuously on a thread of its own until the link ends.
  void start_delivery_thread();

  // Types sent by a side (first body word), in order, including those the faults then dropped.
  std::vector<uint32_t> sent_types(int side) const;
  size_t count_sent(int side, uint32_t type) const;
  void clear_record();

 private:
  struct End final : SecuredSender {
    CallLink* link = nullptr;
    int side = 0;
    size_t send_secured(PeerAddress& to, uint32_t inner_type, const uint8_t* body, size_t len) override;
  };
  struct Message {
    int to;
    std::vector<uint8_t> body;
  };

  void post(int from, const uint8_t* body, size_t len);
  bool chance(double p);
  bool deliver_one();

  End ends_[2];
  mutable std::mutex lock_;  // guards everything below
  std::condition_variable_any wake_;
  Faults faults_;
  uint32_t rng_;
  std::deque<Message> queue_;
  Receiver receivers_[2];
  std::vector<uint32_t> sent_[2];
  std::jthread delivery_;
};

}  // namespace olm::test
