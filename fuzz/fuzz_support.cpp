/*
 * Support code for the fuzz targets: a failure reporter that aborts, a per-process scratch folder
 * with file helpers, key pairs made once per name and cached, a reader and writer for
 * length-prefixed records, and an in-memory datagram network. Sockets of that network share one
 * mutex, condition variable and port map: send_to queues a datagram on the destination port,
 * receive takes it off or waits, and wait_idle lets a test wait until a port's queue is drained
 * and its reader is blocked.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "crypto/bignum.h"
#include "crypto/key_record.h"
#include "crypto/prime_table.h"
#include "identity/key_protection.h"

namespace olm::fuzz {

void check_failed(const char* what, const char* file, int line) {
  // Aborting makes the fuzzer record the input as a crash.
  std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, file, line);
  std::abort();
}

namespace {

struct Scratch {
  std::filesystem::path path;
  Scratch() {
    path = std::filesystem::temp_directory_path() / ("olm-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

const std::filesystem::path& scratch_folder() {
  // Built on first call; its destructor runs at normal exit and removes the folder, with the
  // error_code overload so a failed removal cannot throw then.
  static Scratch s;
  return s.path;
}

std::filesystem::path write_scratch(const std::string& name, const uint8_t* data, size_t size) {
  const auto p = scratch_folder() / name;
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  return p;
}

std::vector<uint8_t> read_whole(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

const KeyPair& key_pair(const std::u16string& name) {
  static std::mutex m;
  // std::map nodes never move, so references returned earlier stay valid when more names are
  // added.
  static std::map<std::u16string, KeyPair> made;
  std::lock_guard g(m);
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  KeyPair& kp = made[name];
  std::vector<uint8_t> info;
  for (char16_t c : name) {
    info.push_back(uint8_t(c));
    info.push_back(uint8_t(c >> 8));
  }
  BigNum x{};
  // made.size() already counts the new entry, so the first name uses table entry 1 %
  // prime_table_count().
  generate_key(kp.record, x, prime_table_entry(made.size() % prime_table_count()), info.data(), info.size());
  protect_private(kp.priv, x, reinterpret_cast<const uint8_t*>(kPassword), sizeof kPassword - 1);
  // The private value is cleared once protect_private has stored it under the password.
  wipe(x);
  kp.loaded = true;
  return kp;
}

size_t Credentials::password(uint8_t* out, size_t capacity) {
  // The password is copied without a terminator and cut short if capacity is smaller.
  const size_t n = std::min(capacity, sizeof kPassword - 1);
  std::memcpy(out, kPassword, n);
  return n;
}

std::vector<Record> split_records(const uint8_t* data, size_t size) {
  std::vector<Record> out;
  size_t i = 0;
  // Each record is a kind byte and a little-endian 16-bit length; one or two leftover bytes are
  // dropped. Example: {7, 5, 0, 'a', 'b'} gives one record of kind 7 and size 2, since the length
  // is clamped to what remains.
  while (i + 3 <= size) {
    Record r;
    r.kind = data[i];
    size_t len = size_t(data[i + 1]) | (size_t(data[i + 2]) << 8);
    i += 3;
    if (len > size - i) len = size - i;
    // Records point into the caller's buffer and are only valid while it lives.
    r.data = data + i;
    r.size = len;
    out.push_back(r);
    i += len;
  }
  return out;
}

void append_record(std::vector<uint8_t>& out, uint8_t kind, const std::vector<uint8_t>& bytes) {
  out.push_back(kind);
  out.push_back(uint8_t(bytes.size()));
  out.push_back(uint8_t(bytes.size() >> 8));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// --- MemoryNetwork ------------------------------------------------------------------------------

class MemoryNetwork::Socket : public DatagramSocket {
 public:
  explicit Socket(MemoryNetwork& net) : net_(net) {}
  ~Socket() override {
    if (!port_) return;
    std::lock_guard g(net_.m_);
    net_.ports_.erase(port_);
  }
  bool bind(uint16_t port) override {
    std::lock_guard g(net_.m_);
    // Port 0 takes the lowest free port from next_port_ upward.
    if (port == 0) {
      while (net_.ports_.count(net_.next_port_)) ++net_.next_port_;
      port = net_.next_port_++;
    }
    if (net_.ports_.count(port)) return false;
    net_.ports_[port];
    port_ = port;
    return true;
  }
  uint16_t local_port() const override { return port_; }
  bool set_receive_timeout(unsigned ms) override {
    timeout_ms_ = ms;
    return true;
  }
  ReceiveResult receive(uint8_t* buffer, size_t capacity) override {
    std::unique_lock g(net_.m_);
    auto it = net_.ports_.find(port_);
    if (it == net_.ports_.end()) return {ReceiveStatus::error};
    Endpoint& ep = it->second;
    if (ep.queue.empty()) {
      // Marking the endpoint as waiting and notifying lets wait_idle see that the reader is
      // blocked.
      ep.waiting = true;
      net_.cv_.notify_all();
      net_.cv_.wait_for(g, std::chrono::milliseconds(timeout_ms_), [&] { return !ep.queue.empty(); });
      ep.waiting = false;
      if (ep.queue.empty()) return {ReceiveStatus::timeout};
    }
    Datagram d = std::move(ep.queue.front());
    ep.queue.pop_front();
    // The full datagram size is reported even when only capacity bytes are copied.
    ReceiveResult r{ReceiveStatus::datagram, d.bytes.size(), d.ip, d.port};
    if (!d.bytes.empty()) std::memcpy(buffer, d.bytes.data(), std::min(capacity, d.bytes.size()));
    return r;
  }
  size_t send_to(const uint8_t* data, size_t len, uint32_t, uint16_t port) override {
    net_.deliver(port, Datagram{std::vector<uint8_t>(data, data + len), 0x7F000001, port_});
    return len;
  }

 private:
  MemoryNetwork& net_;
  uint16_t port_ = 0;
  unsigned timeout_ms_ = 100;
};

std::unique_ptr<DatagramSocket> MemoryNetwork::create() { return std::make_unique<Socket>(*this); }

void MemoryNetwork::deliver(uint16_t to_port, Datagram d) {
  std::lock_guard g(m_);
  auto it = ports_.find(to_port);
  // At 4096 queued datagrams further ones are dropped silently.
  if (it == ports_.end() || it->second.queue.size() >= 4096) return;  // nobody there, or full
  it->second.queue.push_back(std::move(d));
  cv_.notify_all();
}

void MemoryNetwork::inject(uint16_t to_port, uint32_t from_ip, uint16_t from_port, const uint8_t* data,
                           size_t size) {
  deliver(to_port, Datagram{std::vector<uint8_t>(data, data + size), from_ip, from_port});
}

bool MemoryNetwork::wait_idle(uint16_t port, int timeout_ms) {
  std::unique_lock g(m_);
  return cv_.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] {
    auto it = ports_.find(port);
    // An unbound port also counts as idle; false means the timeout ran out first.
    return it == ports_.end() || (it->second.queue.empty() && it->second.waiting);
  });
}

}  // namespace olm::fuzz
