/*
 * A Socket holds a reference to its network and the port it bound. All queues, fault settings,
 * counters and the generator live in the network under one mutex. send applies cuts, the address
 * check, loss, duplication, reordering and delay, then queues the datagram on the receiver's
 * Endpoint and wakes waiting receivers. receive waits on a condition variable until the front
 * datagram is due or the timeout ends. A socket must be destroyed before its network, because its
 * destructor unbinds through that reference.
 */
#include "support/memory_datagram_network.h"

#include <algorithm>

namespace olm::test {

class MemoryDatagramNetwork::Socket final : public DatagramSocket {
 public:
  explicit Socket(MemoryDatagramNetwork& net) : net_(net) {}
  // Port 0 means unbound. Unbinding erases the endpoint together with any datagrams still queued
  // on it.
  ~Socket() override {
    if (port_) net_.unbind(port_);
  }
  // A socket binds only once: a second bind fails even if the network would allow the port.
  bool bind(uint16_t port) override { return !port_ && net_.bind(this, port, port_); }
  uint16_t local_port() const override { return port_; }
  bool set_receive_timeout(unsigned ms) override {
    timeout_ms_ = ms;
    return true;
  }
  ReceiveResult receive(uint8_t* buffer, size_t capacity) override {
    ReceiveResult r;
    std::vector<uint8_t> d;
    uint16_t from = 0;
    // An unbound socket, or one with nothing due before the timeout, returns the ReceiveResult as
    // it was constructed.
    if (!port_ || !net_.receive(port_, timeout_ms_, d, from)) return r;
    r.status = ReceiveStatus::datagram;
    // length reports the whole datagram even when only capacity bytes are copied, so the caller
    // can see that it was cut.
    r.length = d.size();
    r.ip = net_.ip();
    r.port = from;
    std::copy_n(d.begin(), std::min(capacity, d.size()), buffer);
    return r;
  }
  size_t send_to(const uint8_t* data, size_t len, uint32_t ip, uint16_t port) override {
    // An unbound socket sends nothing and reports 0 bytes.
    return port_ ? net_.send(port_, data, len, ip, port) : 0;
  }

 private:
  MemoryDatagramNetwork& net_;
  uint16_t port_ = 0;
  unsigned timeout_ms_ = 100;
};

MemoryDatagramNetwork::MemoryDatagramNetwork(uint32_t ip, uint64_t seed) : ip_(ip), rng_(seed) {}

MemoryDatagramNetwork::~MemoryDatagramNetwork() = default;

std::unique_ptr<DatagramSocket> MemoryDatagramNetwork::create() { return std::make_unique<Socket>(*this); }

void MemoryDatagramNetwork::set_faults(const LinkFaults& faults) {
  std::lock_guard g(lock_);
  default_faults_ = faults;
}

void MemoryDatagramNetwork::set_faults(uint16_t from_port, uint16_t to_port, const LinkFaults& faults) {
  std::lock_guard g(lock_);
  link_faults_[{from_port, to_port}] = faults;
}

void MemoryDatagramNetwork::set_cut(uint16_t port, bool cut) {
  std::lock_guard g(lock_);
  auto it = endpoints_.find(port);
  if (it != endpoints_.end()) it->second.cut = cut;
}

uint64_t MemoryDatagramNetwork::delivered() const {
  std::lock_guard g(lock_);
  return delivered_;
}

uint64_t MemoryDatagramNetwork::dropped() const {
  std::lock_guard g(lock_);
  return dropped_;
}

bool MemoryDatagramNetwork::bind(Socket*, uint16_t port, uint16_t& bound) {
  std::lock_guard g(lock_);
  if (port == 0) {
    // Port 0 asks for a free port: starting at next_port_ (40000 at first), this skips 0 and ports
    // in use, wrapping as the uint16_t overflows. The check on the next line still refuses the
    // port if every try was in use.
    for (int tries = 0; tries < 65536 && (next_port_ == 0 || endpoints_.count(next_port_)); ++tries) ++next_port_;
    port = next_port_++;
  }
  if (endpoints_.count(port)) return false;  // in use
  // operator[] creates the empty endpoint that marks the port as bound.
  endpoints_[port];
  bound = port;
  return true;
}

void MemoryDatagramNetwork::unbind(uint16_t port) {
  std::lock_guard g(lock_);
  endpoints_.erase(port);
}

LinkFaults MemoryDatagramNetwork::faults_for(uint16_t from, uint16_t to) const {
  // A per-direction entry replaces the default faults whole; the two are not combined.
  auto it = link_faults_.find({from, to});
  return it != link_faults_.end() ? it->second : default_faults_;
}

size_t MemoryDatagramNetwork::send(uint16_t from, const uint8_t* data, size_t len, uint32_t ip, uint16_t port) {
  std::lock_guard g(lock_);
  auto it = endpoints_.find(port);
  auto self = endpoints_.find(from);
  // A cut on either the sending or the receiving port blocks the datagram.
  const bool cut = (self != endpoints_.end() && self->second.cut) || (it != endpoints_.end() && it->second.cut);
  if (ip != ip_ || it == endpoints_.end() || cut) {
    ++dropped_;
    // The full length is still reported, so the sender cannot tell that the datagram was dropped.
    return len;  // a datagram to nobody is gone, as on a real network
  }
  const LinkFaults f = faults_for(from, port);
  std::uniform_real_distribution<double> chance(0, 1);
  // The generator is drawn only for faults set above 0, so a run without faults uses no random
  // numbers.
  if (f.loss > 0 && chance(rng_) < f.loss) {
    ++dropped_;
    return len;
  }
  // Each copy is queued and counted as delivered on its own.
  const int copies = f.duplicate > 0 && chance(rng_) < f.duplicate ? 2 : 1;
  for (int i = 0; i < copies; ++i) {
    Datagram d{std::vector<uint8_t>(data, data + len), from, std::chrono::steady_clock::now() + f.delay};
    auto& q = it->second.queue;
    // The overtaking datagram takes the earlier due time of the two, so it is not held behind the
    // one it passes; receive looks only at the front of the queue.
    if (f.reorder > 0 && !q.empty() && chance(rng_) < f.reorder) {
      // Overtakes the datagram sent just before it.
      d.due = std::min(d.due, q.back().due);
      q.insert(q.end() - 1, std::move(d));
    } else {
      q.push_back(std::move(d));
    }
    ++delivered_;
  }
  // All waiters wake, and each one checks the queue of its own port.
  arrived_.notify_all();
  return len;
}

bool MemoryDatagramNetwork::receive(uint16_t port, unsigned timeout_ms, std::vector<uint8_t>& out, uint16_t& from) {
  std::unique_lock g(lock_);
  // The deadline is fixed once, so waking early or without cause does not extend the wait.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto it = endpoints_.find(port);
    // The port may be unbound while this waits, and then receive gives up.
    if (it == endpoints_.end()) return false;
    auto& q = it->second.queue;
    auto now = std::chrono::steady_clock::now();
    if (!q.empty() && q.front().due <= now) {
      out = std::move(q.front().data);
      from = q.front().from_port;
      q.pop_front();
      return true;
    }
    if (now >= end) return false;
    auto wake = end;
    // A delayed datagram becomes due without any notify, so the wait also ends at the front
    // datagram's due time.
    if (!q.empty()) wake = std::min(wake, q.front().due);
    arrived_.wait_until(g, wake);
  }
}

}  // namespace olm::test
