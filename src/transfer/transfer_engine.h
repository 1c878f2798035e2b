// The transfer engine: one TransferRecord per transfer on either side, the transfer protocol over
// the secured channel (it is the SecuredReceiver of MSG_TRANSFER and sends only through
// SecuredSender), and a tick every 50 ms that repeats requests, cancels and unacknowledged chunks
// and ends transfers whose time is up.
//
// Times: a request waits at most 10 minutes for an answer, an offer 30 seconds for the local
// user, data flows with gaps of at most 10 minutes; requests and cancels are repeated every 2.5 s,
// chunks every 250 ms until acknowledged; ended transfers stay visible for 30 s. Every limit reads
// the injected Clock, so tick() driven by a ManualClock runs them in no time.
//
// Locks: the engine lock guards every record. Nothing is sent, logged, shown, posted or added to
// the downloads list while it is held: those are collected and done after it is released, on the
// thread that caused them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/periodic_thread.h"
#include "net/secured_receiver.h"
#include "store/stored_lists.h"
#include "transfer/transfer_events.h"
#include "transfer/transfer_record.h"

namespace olm {

struct TransferOptions {
  SecuredSender* sender = nullptr;  // required
  Clock* clock = nullptr;           // null: the steady clock
  TransferEvents* events = nullptr;  // null: nothing is posted
  StoredLists* lists = nullptr;      // received files are added to its downloads list
  // The sender's user name for the downloads list (the node's peer table); none: no name.
  std::function<std::u16string(const PeerAddress&)> peer_name;
  std::chrono::milliseconds tick_period{50};
  size_t max_transfers = 1024;  // records held at once; further offers are rejected
};

class TransferEngine final : public SecuredReceiver {
 public:
  explicit TransferEngine(const TransferOptions& options);
  ~TransferEngine() override;  // stop()
  TransferEngine(const TransferEngine&) = delete;
  TransferEngine& operator=(const TransferEngine&) = delete;

  // Starts the tick thread. False when it already runs or cannot start.
  bool start();
  // Stops the tick thread, closes every file (a partial received file is removed), posts
  // transfer_closed for every record and frees them. Messages arriving later are ignored; detach
  // the engine from the node before destroying it.
  void stop();

  // One pass of the state table at the clock's current time (the tick thread calls it).
  void tick();

  // Offers the file to the peer. Shows "Can't open file for transfer", "File is empty" or "Don't
  // have enough memory for new transfer" (caption "Error") and returns nothing when it cannot.
  std::optional<TransferId> send_file(const PeerAddress& peer, const std::filesystem::path& path);

  // The local user accepts an offer into `target`. `replace_existing`: the user agreed to replace
  // a file of that name; otherwise the file takes the first free numbered name when it is done.
  // Shows "Can't create file" and leaves the offer as it was when the file cannot be created.
  bool accept(TransferId id, const std::filesystem::path& target, bool replace_existing);
  // The local user cancels or closes the transfer: an ended one is removed at the next tick, an
  // offer is rejected, anything else cancelled.
  void cancel(TransferId id);
  // Refuses an offer without a word to the user's window (the program's automatic refusal): the
  // transfer turns to cancelling and FT_CANCEL follows on the repeat timer. False unless it is an
  // offer.
  bool refuse(TransferId id);

  std::optional<TransferSnapshot> snapshot(TransferId id);
  std::vector<TransferSnapshot> snapshots();

  // MSG_TRANSFER from a peer (the node's receive thread).
  void on_secured(const PeerAddress& from, const uint8_t* body, size_t len) override;

 private:
  struct Effects;

  TransferRecord* find(TransferId id);
  TransferRecord* find_wire(const PeerAddress& from, uint32_t wire_id);

  void handle(Effects& fx, const PeerAddress& from, const uint8_t* body, size_t len, uint64_t now);
  void handle_request(Effects& fx, TransferRecord* r, const PeerAddress& from, uint32_t wire_id, const uint8_t* body,
                      size_t len, uint64_t now);
  void receive_chunk(Effects& fx, TransferRecord& r, const uint8_t* body, size_t len, uint64_t now);
  bool write_chunk(TransferRecord& r, uint64_t index, const uint8_t* data, size_t len);
  void complete_receiving(Effects& fx, TransferRecord& r, uint64_t now);
  void fill_window(Effects& fx, TransferRecord& r, uint64_t now);
  void tick_record(Effects& fx, TransferRecord& r, uint64_t now, bool& remove);

  void set_state(Effects& fx, TransferRecord& r, TransferState s, uint64_t timeout_ms, uint64_t now);
  void time_out(Effects& fx, TransferRecord& r, uint64_t now);
  void start_cancelling(Effects& fx, TransferRecord& r, uint8_t first_message, uint64_t now);
  void send(Effects& fx, const TransferRecord& r, const uint8_t* msg, size_t len);
  void send_short(Effects& fx, const PeerAddress& to, uint32_t wire_id, uint8_t subtype);
  void send_ack(Effects& fx, const TransferRecord& r, uint64_t index);

  void flush(Effects& fx);
  uint64_t now() { return clock_->now_ms(); }

  TransferOptions options_;
  Clock* clock_;
  std::atomic<bool> stopped_{false};
  PeriodicThread ticker_;

  std::mutex lock_;  // the engine lock
  std::list<TransferRecord> records_;
  TransferId last_id_ = 0;
};

}  // namespace olm
