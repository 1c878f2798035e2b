// One entry of the node's peer table: a remote node's identity and address, its handshake bits
// and state, its session keys, its user name and its traffic counters.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "crypto/session_keys.h"
#include "base/node_id.h"

namespace olm {

struct HandshakeState;

// Bits of PeerEntry::flags. Bits 0-7 count the secured datagrams sent to the peer since the last
// one accepted from it (the silence counter).
constexpr uint32_t PEER_SESSION = 0x10000000u;
constexpr uint32_t PEER_PROBED = 0x20000000u;
constexpr uint32_t PEER_ANSWERED = 0x40000000u;
constexpr uint32_t kSilenceMask = 0xFFu;
constexpr uint32_t kSilenceLimit = 200;

// A user name: UTF-16LE text of at most 446 bytes, kept with a two-byte terminator.
constexpr size_t kMaxNameBytes = 446;
constexpr size_t kNameCapacityUnits = 224;

struct PeerEntry {
  PeerEntry();
  ~PeerEntry();
  PeerEntry(const PeerEntry&) = delete;
  PeerEntry& operator=(const PeerEntry&) = delete;

  // Guarded by the node lock. The handshake handler threads change flags, name and keys only
  // while holding the node lock and then the entry lock.
  uint32_t flags = 0;
  NodeId id;
  uint32_t ip = 0;
  uint16_t port = 0;
  std::array<uint8_t, kNameCapacityUnits * 2> name{};  // UTF-16LE bytes, terminated
  uint32_t name_length = 0;                            // bytes, without terminator
  bool away = false;
  uint32_t control_received = 0;
  uint32_t secured_received = 0;
  uint32_t dropped = 0;
  uint32_t sent = 0;
  uint32_t retry_timer = 0;  // ticks of 100 ms until a session request may be sent again
  uint64_t last_heard = 0;   // order of the last datagram from or to the peer (for eviction)
  SessionKeys keys;

  // Handler threads: started by the receive thread under the node lock; the running flags are
  // cleared by the threads themselves as their last step.
  std::thread request_thread;
  std::thread response_thread;
  std::atomic<bool> request_running{false};
  std::atomic<bool> response_running{false};

  // The entry lock guards the handshake state's contents. The pointer itself changes only under
  // the node lock and the entry lock together.
  std::recursive_mutex lock;
  std::unique_ptr<HandshakeState> handshake;

  bool handler_running() const { return request_running.load() || response_running.load(); }
  void set_unknown_name();
  void set_name(const uint8_t* text, size_t len);
  // Waits for finished handler threads.
  void join_threads();
};

}  // namespace olm
