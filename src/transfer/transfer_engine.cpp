/*
 * Runs both ends of the transfer protocol over the TransferRecords in records_. Work enters by
 * three paths: the local user (send_file, accept, cancel, refuse), peer messages (on_secured, then
 * handle and its per-subtype branches) and the ticker (tick, then tick_record). Each path takes
 * the engine lock, changes records and gathers its outward work in an Effects, which flush carries
 * out after the lock is released. The sender keeps up to kWindowSlots chunks in flight and
 * finishes when all are acknowledged. The receiver writes chunks in order into a temporary file,
 * keeps early chunks in the same slots, and places the file once the last chunk is written.
 */
#include "transfer/transfer_engine.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/utf16_text.h"
#include "crypto/random_pool.h"
#include "platform/log.h"
#include "platform/ui_messages.h"
#include "transfer/transfer_files.h"

namespace olm {

namespace {

constexpr char kLogSource[] = "File Transfer";

// The limits, in milliseconds of the clock (50 ms ticks: 12000, 600, 50 and 5 ticks).
constexpr uint64_t kAnswerTimeoutMs = 600'000;  // request, data flow
constexpr uint64_t kShortTimeoutMs = 30'000;    // offer, cancelling, ended records
constexpr uint64_t kRepeatMs = 2'500;           // request and cancel repeats
constexpr uint64_t kResendMs = 250;             // unacknowledged chunks

}  // namespace

// What a call does once the engine lock is released.
struct TransferEngine::Effects {
  // Holds its own copy of the message, so the record's buffers may change after the lock is
  // released.
  struct Outgoing {
    PeerAddress to;
    uint32_t length = 0;
    std::array<uint8_t, kMaxTransferMessage> body;
  };
  struct Download {
    PeerAddress sender;
    std::u16string path;
  };
  std::vector<Outgoing> sends;
  std::vector<std::string> logs;
  std::vector<std::string> boxes;
  std::vector<TransferOffer> offers;
  // changed can list one id several times, once for each set_state call.
  std::vector<TransferId> changed, closed;
  std::vector<Download> downloads;
};

TransferEngine::TransferEngine(const TransferOptions& options)
    : options_(options), clock_(options.clock ? options.clock : &steady_clock()) {}

TransferEngine::~TransferEngine() { stop(); }

// stopped_ makes start fail after stop, so a stopped engine stays stopped.
bool TransferEngine::start() {
  if (stopped_) return false;
  return ticker_.start(options_.tick_period, [this] { tick(); });
}

void TransferEngine::stop() {
  // The ticker is stopped before the lock is taken; tick itself takes the same lock.
  ticker_.stop();
  Effects fx;
  {
    std::lock_guard g(lock_);
    // Set under the lock, so an on_secured that checks it again after locking sees it and drops
    // its message.
    stopped_ = true;
    for (TransferRecord& r : records_) {
      // For an incoming record this also unlinks the temporary file, so no partial file remains.
      close_transfer_file(r.file);
      fx.closed.push_back(r.id);
    }
    records_.clear();
  }
  flush(fx);
}

// --- Lookups (engine lock held) ---------------------------------------------------------------

TransferRecord* TransferEngine::find(TransferId id) {
  for (TransferRecord& r : records_)
    if (r.id == id) return &r;
  return nullptr;
}

// Wire ids are only unique per sending peer, so a match needs both the wire id and the peer's
// identifier.
TransferRecord* TransferEngine::find_wire(const PeerAddress& from, uint32_t wire_id) {
  for (TransferRecord& r : records_) {
    if (r.wire_id != wire_id) continue;
    // A file sent to an address alone learns the peer's identifier from its first answer.
    if (r.peer.id.empty() && r.peer.ip == from.ip && r.peer.port == from.port) r.peer.id = from.id;
    if (r.peer.id == from.id) return &r;
  }
  return nullptr;
}

// --- Effects ----------------------------------------------------------------------------------

void TransferEngine::send(Effects& fx, const TransferRecord& r, const uint8_t* msg, size_t len) {
  // Copies len bytes into the fixed body, so len must not exceed kMaxTransferMessage.
  Effects::Outgoing& o = fx.sends.emplace_back();
  o.to = r.peer;
  o.length = uint32_t(len);
  std::memcpy(o.body.data(), msg, len);
}

void TransferEngine::send_short(Effects& fx, const PeerAddress& to, uint32_t wire_id, uint8_t subtype) {
  Effects::Outgoing& o = fx.sends.emplace_back();
  o.to = to;
  // Header only, with no index: the smallest message on_secured accepts.
  o.length = 4;
  write_transfer_header(o.body.data(), wire_id, subtype);
}

void TransferEngine::send_ack(Effects& fx, const TransferRecord& r, uint64_t index) {
  uint8_t msg[kTransferHeaderBytes];
  write_transfer_header(msg, r.wire_id, FT_ACK);
  // The acknowledgement carries the chunk index, and the sender matches it against its window
  // slots.
  write_transfer_u64(msg, index);
  send(fx, r, msg, sizeof msg);
}

void TransferEngine::flush(Effects& fx) {
  // Effects run in a fixed order: messages first, then logs, then events. transfer_closed follows
  // the changes and downloads of the same call, and error boxes come last.
  for (Effects::Outgoing& o : fx.sends) options_.sender->send_secured(o.to, MSG_TRANSFER, o.body.data(), o.length);
  for (const std::string& line : fx.logs) log(kLogSource, line);
  TransferEvents* events = options_.events;
  if (events) {
    for (TransferOffer& offer : fx.offers) events->file_offer(std::move(offer));
    for (TransferId id : fx.changed) events->transfer_changed(id);
  }
  for (const Effects::Download& d : fx.downloads) {
    // Downloads are added to the list even without an events sink; downloads_changed is posted
    // once for each received file.
    if (options_.lists) {
      std::optional<std::u16string> user;
      if (options_.peer_name) user = options_.peer_name(d.sender);
      options_.lists->add_download(d.sender, d.path, user, 0);
    }
    if (events) events->downloads_changed();
  }
  if (events)
    for (TransferId id : fx.closed) events->transfer_closed(id);
  for (const std::string& text : fx.boxes) show_message("Error", text, MessageIcon::error);
}

// --- State changes (engine lock held) ---------------------------------------------------------

void TransferEngine::set_state(Effects& fx, TransferRecord& r, TransferState s, uint64_t timeout_ms, uint64_t now) {
  // Every state change restarts the deadline. Entering cancelled at now = 1000 with 30000 gives
  // deadline 31000, after which tick removes the record.
  r.state = s;
  r.deadline_ms = now + timeout_ms;
  fx.changed.push_back(r.id);
}

void TransferEngine::time_out(Effects& fx, TransferRecord& r, uint64_t now) {
  if (r.incoming) close_transfer_file(r.file);  // the partial file goes
  set_state(fx, r, TransferState::timed_out, kShortTimeoutMs, now);
  fx.logs.push_back("File transfer timeout");
}

// Sends the first FT_CANCEL or FT_REJECT at once; FT_CANCEL is repeated until it is acknowledged
// or 30 seconds have passed.
void TransferEngine::start_cancelling(Effects& fx, TransferRecord& r, uint8_t first_message, uint64_t now) {
  // The first message goes out at once; tick_record then repeats FT_CANCEL every kRepeatMs, even
  // when this first one was FT_REJECT.
  send_short(fx, r.peer, r.wire_id, first_message);
  if (r.incoming) close_transfer_file(r.file);
  set_state(fx, r, TransferState::cancelling, kShortTimeoutMs, now);
  r.repeat_due_ms = now + kRepeatMs;
}

// --- Sending ----------------------------------------------------------------------------------

std::optional<TransferId> TransferEngine::send_file(const PeerAddress& peer, const std::filesystem::path& path) {
  Effects fx;
  // The file is opened and checked before the lock is taken; a stopped engine refuses the same way
  // as for a file that cannot be opened.
  std::optional<OpenedFile> file = stopped_ ? std::nullopt : open_file_for_sending(path);
  if (!file || file->size > kMaxTransferSize) {
    if (file) ::close(file->fd);
    fx.boxes.push_back("Can't open file for transfer");
    flush(fx);
    return std::nullopt;
  }
  if (file->size == 0) {
    ::close(file->fd);
    fx.boxes.push_back("File is empty");
    flush(fx);
    return std::nullopt;
  }
  const std::u16string name = utf8_to_utf16(path.filename().string());
  std::optional<TransferId> id;
  {
    std::lock_guard g(lock_);
    // max_transfers counts records in every state, including ended ones until tick removes them.
    if (records_.size() >= options_.max_transfers) {
      ::close(file->fd);
      fx.boxes.push_back("Don't have enough memory for new transfer");
    } else {
      const uint64_t t = now();
      TransferRecord& r = records_.emplace_back();
      // Local ids start at 1 and only grow; they are separate from wire_id, which is the id the
      // peer sees.
      r.id = id.emplace(++last_id_);
      r.peer = peer;
      do {
        // Draws random wire ids until none matches another outgoing record to the same peer
        // identifier, so each answer from that peer matches a single record.
        fast_random_bytes(reinterpret_cast<uint8_t*>(&r.wire_id), sizeof r.wire_id);
        r.wire_id &= kTransferIdMask;
      } while (std::any_of(records_.begin(), records_.end(), [&](const TransferRecord& o) {
        return &o != &r && o.wire_id == r.wire_id && o.peer.id == r.peer.id && !o.incoming;
      }));
      r.state = TransferState::requesting;
      r.name = name;
      r.file.fd = file->fd;
      r.size = file->size;
      r.chunk_count = chunk_count_for(r.size);
      r.deadline_ms = t + kAnswerTimeoutMs;
      // The request is built once and kept, so tick_record can resend the same bytes until
      // FT_ACCEPT, FT_REJECT or the deadline.
      r.request_length = uint32_t(write_request(r.request.data(), r.wire_id, r.size, name));
      r.repeat_due_ms = t + kRepeatMs;
      fx.offers.push_back({r.id, r.peer, false, r.name, r.size});
      send(fx, r, r.request.data(), r.request_length);
      fx.logs.push_back("File transfer is started");
    }
  }
  flush(fx);
  return id;
}

void TransferEngine::fill_window(Effects& fx, TransferRecord& r, uint64_t now) {
  // First pass: each free slot takes the next unread chunk in order, until the window is full or
  // every chunk has been read.
  for (size_t s = 0; s < kWindowSlots && r.next_chunk < r.chunk_count; ++s) {
    if (r.slot_chunk[s] != TransferRecord::kFree) continue;
    const uint64_t index = r.next_chunk;
    const size_t len = chunk_length(r.size, index);
    uint8_t* msg = r.slots[s].data();
    // read_chunk fails on a short read, which catches a file that has shrunk since send_file; the
    // size check on the last chunk catches one that has grown.
    bool intact = read_chunk(r.file.fd, index * kChunkBytes, msg + kTransferHeaderBytes, len);
    if (intact && index + 1 == r.chunk_count) intact = current_file_size(r.file.fd) == r.size;
    if (!intact) {
      // The file is shorter or longer than announced: no short or wrong file reaches the peer.
      fx.logs.push_back("File changed while it was sent");
      fx.logs.push_back("File transfer is cancelled");
      start_cancelling(fx, r, FT_CANCEL, now);
      return;
    }
    write_transfer_header(msg, r.wire_id, FT_DATA);
    write_transfer_u64(msg, index);
    r.slot_length[s] = uint32_t(kTransferHeaderBytes + len);
    r.slot_chunk[s] = index;
    // A due time of 0 makes the second pass send the new chunk at once.
    r.slot_due_ms[s] = 0;
    ++r.next_chunk;
  }
  bool any_used = false;
  // Second pass: every occupied slot whose due time has passed is sent and rescheduled kResendMs
  // later; a slot sent within the last 250 ms waits.
  for (size_t s = 0; s < kWindowSlots; ++s) {
    if (r.slot_chunk[s] == TransferRecord::kFree) continue;
    any_used = true;
    if (r.slot_due_ms[s] > now) continue;
    send(fx, r, r.slots[s].data(), r.slot_length[s]);
    r.slot_due_ms[s] = now + kResendMs;
  }
  // The sender finishes on its own once every chunk has been read and an FT_ACK has freed every
  // slot; FT_FINISHED from the receiver is the other way to finish.
  if (r.next_chunk >= r.chunk_count && !any_used) {
    set_state(fx, r, TransferState::finished, kShortTimeoutMs, now);
    fx.logs.push_back("File transfer is finished");
  }
}

// --- Receiving --------------------------------------------------------------------------------

bool TransferEngine::accept(TransferId id, const std::filesystem::path& target, bool replace_existing) {
  Effects fx;
  {
    std::lock_guard g(lock_);
    const TransferRecord* r = find(id);
    // Checked first, so no file is created for a transfer that is no longer an offer.
    if (!r || r->state != TransferState::offered) return false;
  }
  // The file is created outside the lock; the offer may have ended meanwhile.
  std::optional<TransferFile> file = create_received_file(target, replace_existing);
  if (!file) {
    fx.boxes.push_back("Can't create file");
    flush(fx);
    return false;
  }
  bool accepted = false;
  {
    std::lock_guard g(lock_);
    TransferRecord* r = find(id);
    // Checked again: the offer may have timed out or been cancelled or removed while the file was
    // created, in which case the new file is closed and unlinked.
    if (r && r->state == TransferState::offered) {
      const uint64_t t = now();
      r->file = std::move(*file);
      // name holds the chosen target for now; complete_receiving replaces it with the path the
      // file finally takes.
      r->name = utf8_to_utf16(target.string());
      set_state(fx, *r, TransferState::receiving, kAnswerTimeoutMs, t);
      r->start_ms = t;
      // FT_ACCEPT is sent only once; if it is lost, the sender's repeated FT_REQUEST gets
      // FT_ACCEPT again from handle_request.
      send_short(fx, r->peer, r->wire_id, FT_ACCEPT);
      fx.logs.push_back("File transfer is accepted");
      accepted = true;
    } else {
      close_transfer_file(*file);
    }
  }
  flush(fx);
  return accepted;
}

bool TransferEngine::write_chunk(TransferRecord& r, uint64_t index, const uint8_t* data, size_t len) {
  return write_received_chunk(r.file, index * kChunkBytes, data, len);
}

void TransferEngine::receive_chunk(Effects& fx, TransferRecord& r, const uint8_t* body, size_t len, uint64_t now) {
  // handle calls this only when len is at least kTransferHeaderBytes, so the subtraction below
  // cannot wrap.
  const uint64_t index = read_transfer_u64(body);
  // A chunk past the end, or of another length than its place in the file gives, is dropped.
  if (index >= r.chunk_count || len - kTransferHeaderBytes != chunk_length(r.size, index)) return;
  bool written = true;
  // The expected chunk is written and acknowledged, and then held chunks that continue the run are
  // written from their slots.
  if (index == r.next_chunk) {
    written = write_chunk(r, index, body + kTransferHeaderBytes, len - kTransferHeaderBytes);
    if (written) {
      send_ack(fx, r, index);
      ++r.next_chunk;
      // Drains held chunks. With next_chunk 5 and chunks 6 and 7 held, chunk 5 arriving writes 5,
      // then 6, then 7, frees both slots and leaves next_chunk at 8. A failed write ends the loop.
      for (bool more = true; more && written;) {
        more = false;
        for (size_t s = 0; s < kWindowSlots; ++s) {
          if (r.slot_chunk[s] != r.next_chunk) continue;
          written = write_chunk(r, r.next_chunk, r.slots[s].data() + kTransferHeaderBytes,
                                r.slot_length[s] - kTransferHeaderBytes);
          r.slot_chunk[s] = TransferRecord::kFree;
          ++r.next_chunk;
          more = true;
          break;
        }
      }
    }
  } else if (index > r.next_chunk) {
    size_t free_slot = kWindowSlots;
    bool held = false;
    for (size_t s = 0; s < kWindowSlots; ++s) {
      // A single scan finds both whether this index is already held and the first free slot.
      held = held || r.slot_chunk[s] == index;
      if (free_slot == kWindowSlots && r.slot_chunk[s] == TransferRecord::kFree) free_slot = s;
    }
    if (held) {
      send_ack(fx, r, index);  // a duplicate of a chunk held early: kept once
    } else if (free_slot < kWindowSlots) {
      // The whole message is kept, header included, so the drain can skip kTransferHeaderBytes the
      // same way for every slot.
      std::memcpy(r.slots[free_slot].data(), body, len);
      r.slot_length[free_slot] = uint32_t(len);
      r.slot_chunk[free_slot] = index;
      send_ack(fx, r, index);
    }  // no slot free: dropped unanswered, it comes again
    // Early chunks return here and never complete the transfer.
    return;
  } else {
    // An index below next_chunk is already written; it is acknowledged again because the sender is
    // still resending it.
    send_ack(fx, r, index);
  }
  if (!written) {
    fx.logs.push_back("Can't write received file");
    fx.logs.push_back("File transfer is cancelled");
    start_cancelling(fx, r, FT_CANCEL, now);
    return;
  }
  if (r.next_chunk >= r.chunk_count)
    complete_receiving(fx, r, now);
  else
    r.deadline_ms = now + kAnswerTimeoutMs;
}

void TransferEngine::complete_receiving(Effects& fx, TransferRecord& r, uint64_t now) {
  // On failure the transfer is cancelled and the peer is sent FT_CANCEL, the same as for a failed
  // chunk write.
  std::optional<std::filesystem::path> placed = complete_received_file(r.file);
  if (!placed) {
    fx.logs.push_back("Can't write received file");
    fx.logs.push_back("File transfer is cancelled");
    start_cancelling(fx, r, FT_CANCEL, now);
    return;
  }
  r.name = utf8_to_utf16(placed->string());
  set_state(fx, r, TransferState::finished, kShortTimeoutMs, now);
  fx.logs.push_back("File transfer is finished");
  // The download entry gets the final path, which may carry a " (n)" suffix.
  fx.downloads.push_back({r.peer, r.name});
}

// --- Messages ---------------------------------------------------------------------------------

void TransferEngine::on_secured(const PeerAddress& from, const uint8_t* body, size_t len) {
  // Shorter messages cannot hold a header. stopped_ is read here without the lock and again under
  // it, because stop may set it in between.
  if (len <= 3 || stopped_) return;
  Effects fx;
  {
    std::lock_guard g(lock_);
    if (stopped_) return;
    handle(fx, from, body, len, now());
  }
  flush(fx);
}

void TransferEngine::handle_request(Effects& fx, TransferRecord* r, const PeerAddress& from, uint32_t wire_id,
                                    const uint8_t* body, size_t len, uint64_t now) {
  if (r) {
    // A repeated request for a known transfer gets its current answer: FT_PENDING while the user
    // decides, which extends the sender's deadline, FT_ACCEPT again while receiving, and FT_REJECT
    // in every other state.
    const uint8_t answer = r->state == TransferState::offered     ? FT_PENDING
                           : r->state == TransferState::receiving ? FT_ACCEPT
                                                                  : FT_REJECT;
    send_short(fx, from, wire_id, answer);
    return;
  }
  // A new request must carry the size after the header; a shorter one is dropped without an
  // answer.
  if (len < kTransferHeaderBytes) return;
  const uint64_t size = read_transfer_u64(body);
  if (size == 0 || size > kMaxTransferSize || records_.size() >= options_.max_transfers) {
    send_short(fx, from, wire_id, FT_REJECT);
    return;
  }
  TransferRecord& n = records_.emplace_back();
  n.id = ++last_id_;
  n.wire_id = wire_id;
  n.peer = from;
  n.incoming = true;
  n.state = TransferState::offered;
  // The local user has kShortTimeoutMs to answer before tick_record times the offer out.
  n.deadline_ms = now + kShortTimeoutMs;
  n.size = size;
  n.chunk_count = chunk_count_for(size);
  n.name = read_request_name(body, len);
  fx.offers.push_back({n.id, n.peer, true, n.name, n.size});
  fx.logs.push_back("Received request for file transfer");
}

void TransferEngine::handle(Effects& fx, const PeerAddress& from, const uint8_t* body, size_t len, uint64_t now) {
  const TransferHeader h = read_transfer_header(body);
  TransferRecord* r = find_wire(from, h.transfer_id);
  // With no record, state reads as cancelled, so the branches that answer unknown transfers treat
  // them as ended.
  const TransferState state = r ? r->state : TransferState::cancelled;
  switch (h.subtype) {
    case FT_REQUEST:
      handle_request(fx, r, from, h.transfer_id, body, len, now);
      break;
    case FT_PENDING:
      // FT_PENDING only extends the requester's deadline; the request keeps being repeated.
      if (r && state == TransferState::requesting) r->deadline_ms = now + kAnswerTimeoutMs;
      break;
    case FT_ACCEPT:
      if (r && state == TransferState::requesting) {
        // The first chunks go out in the same call as the acceptance.
        set_state(fx, *r, TransferState::sending, kAnswerTimeoutMs, now);
        r->start_ms = now;
        fx.logs.push_back("File transfer was accepted");
        fill_window(fx, *r, now);
      }
      break;
    case FT_REJECT:
      // A finished transfer stays finished.
      if (r && state != TransferState::cancelled && state != TransferState::finished) {
        if (r->incoming) close_transfer_file(r->file);
        set_state(fx, *r, TransferState::cancelled, kShortTimeoutMs, now);
        fx.logs.push_back("File transfer was rejected");
      }
      break;
    case FT_DATA:
      // Data for an unknown, cancelled, cancelling, offered or timed-out transfer is answered with
      // FT_CANCEL, and data for a finished one with FT_FINISHED so the sender can finish as well;
      // a receiving transfer drops a message too short to hold an index.
      if (r && state == TransferState::receiving && len >= kTransferHeaderBytes)
        receive_chunk(fx, *r, body, len, now);
      else if (r && state == TransferState::finished)
        send_short(fx, from, h.transfer_id, FT_FINISHED);
      else if (!r || state != TransferState::receiving)
        send_short(fx, from, h.transfer_id, FT_CANCEL);
      break;
    case FT_ACK:
      if (r && state == TransferState::sending) {
        if (len >= kTransferHeaderBytes) {
          const uint64_t index = read_transfer_u64(body);
          // Frees the slot that holds the acknowledged index. An index found in no slot frees
          // nothing, but the deadline is still refreshed and the window refilled.
          for (size_t s = 0; s < kWindowSlots; ++s)
            if (r->slot_chunk[s] == index) r->slot_chunk[s] = TransferRecord::kFree;
        }
        r->deadline_ms = now + kAnswerTimeoutMs;
        fill_window(fx, *r, now);
      } else if (!r || state != TransferState::finished) {
        // A late duplicate acknowledgement after the last one leaves a finished transfer alone.
        send_short(fx, from, h.transfer_id, FT_CANCEL);
      }
      break;
    case FT_CANCEL:
      if (r && state != TransferState::cancelled && state != TransferState::finished) {
        if (r->incoming) close_transfer_file(r->file);
        set_state(fx, *r, TransferState::cancelled, kShortTimeoutMs, now);
        fx.logs.push_back("File transfer was cancelled");
      }
      // FT_CANCEL_ACK is sent for every FT_CANCEL, known or not, so the peer's repeats stop.
      send_short(fx, from, h.transfer_id, FT_CANCEL_ACK);
      break;
    case FT_CANCEL_ACK:
      // Only a transfer that is still cancelling moves on; it then stays visible as cancelled for
      // kShortTimeoutMs.
      if (r && state == TransferState::cancelling) set_state(fx, *r, TransferState::cancelled, kShortTimeoutMs, now);
      break;
    case FT_FINISHED:
      // Only the receiver finishes a transfer for the sender.
      if (r && state == TransferState::sending) {
        set_state(fx, *r, TransferState::finished, kShortTimeoutMs, now);
        fx.logs.push_back("File transfer was finished");
      }
      break;
    default:
      break;
  }
}

// --- Local user -------------------------------------------------------------------------------

void TransferEngine::cancel(TransferId id) {
  Effects fx;
  {
    std::lock_guard g(lock_);
    TransferRecord* r = find(id);
    if (!r) return;
    const uint64_t t = now();
    // An ended transfer sends nothing.
    if (is_final(r->state)) {
      r->deadline_ms = t;  // removed at the next tick
    } else {
      // An offer is rejected and every other live state cancelled; either way the record turns to
      // cancelling.
      start_cancelling(fx, *r, r->state == TransferState::offered ? FT_REJECT : FT_CANCEL, t);
      fx.logs.push_back("File transfer is cancelled");
    }
  }
  flush(fx);
}

bool TransferEngine::refuse(TransferId id) {
  Effects fx;
  {
    std::lock_guard g(lock_);
    TransferRecord* r = find(id);
    // Unlike cancel, nothing is sent now: the first FT_CANCEL comes from tick_record when
    // repeat_due_ms passes, and an offer has no file to close.
    if (!r || r->state != TransferState::offered) return false;
    const uint64_t t = now();
    set_state(fx, *r, TransferState::cancelling, kShortTimeoutMs, t);
    r->repeat_due_ms = t + kRepeatMs;
    fx.logs.push_back("File transfer is cancelled");
  }
  flush(fx);
  return true;
}

// The snapshot is taken under the lock, so it sees a consistent record.
std::optional<TransferSnapshot> TransferEngine::snapshot(TransferId id) {
  std::lock_guard g(lock_);
  const TransferRecord* r = find(id);
  if (!r) return std::nullopt;
  return r->snapshot(now());
}

std::vector<TransferSnapshot> TransferEngine::snapshots() {
  std::lock_guard g(lock_);
  std::vector<TransferSnapshot> all;
  const uint64_t t = now();
  for (const TransferRecord& r : records_) all.push_back(r.snapshot(t));
  return all;
}

// --- Tick -------------------------------------------------------------------------------------

void TransferEngine::tick_record(Effects& fx, TransferRecord& r, uint64_t now, bool& remove) {
  // expired compares against the deadline set by the last set_state or by message handling.
  const bool expired = now >= r.deadline_ms;
  switch (r.state) {
    case TransferState::requesting:
      if (expired) {
        time_out(fx, r, now);
      } else if (now >= r.repeat_due_ms) {
        send(fx, r, r.request.data(), r.request_length);
        r.repeat_due_ms = now + kRepeatMs;
      }
      break;
    case TransferState::offered:
    case TransferState::receiving:
      // An offer the user leaves unanswered and a receive with no data both time out the same way.
      if (expired) time_out(fx, r, now);
      break;
    case TransferState::cancelling:
      // A cancel that is never acknowledged ends as cancelled after kShortTimeoutMs, then stays
      // for another kShortTimeoutMs before removal.
      if (expired) {
        set_state(fx, r, TransferState::cancelled, kShortTimeoutMs, now);
      } else if (now >= r.repeat_due_ms) {
        send_short(fx, r.peer, r.wire_id, FT_CANCEL);
        r.repeat_due_ms = now + kRepeatMs;
      }
      break;
    case TransferState::sending:
      if (expired) {
        time_out(fx, r, now);
      } else {
        // Resends due chunks between FT_ACK arrivals, at most once per kResendMs for each slot.
        for (size_t s = 0; s < kWindowSlots; ++s) {
          if (r.slot_chunk[s] == TransferRecord::kFree || r.slot_due_ms[s] > now) continue;
          send(fx, r, r.slots[s].data(), r.slot_length[s]);
          r.slot_due_ms[s] = now + kResendMs;
        }
      }
      break;
    case TransferState::cancelled:
    case TransferState::finished:
    case TransferState::timed_out:
      if (expired) {
        // Removes a partial received file; a placed file has nothing left to close.
        close_transfer_file(r.file);
        fx.closed.push_back(r.id);
        fx.logs.push_back("File transfer closed");
        remove = true;
      }
      break;
  }
}

void TransferEngine::tick() {
  Effects fx;
  {
    std::lock_guard g(lock_);
    const uint64_t t = now();
    // The remove flag lets tick_record ask for its own record to be erased; std::list::erase
    // returns the next element, so the loop carries on.
    for (auto it = records_.begin(); it != records_.end();) {
      bool remove = false;
      tick_record(fx, *it, t, remove);
      it = remove ? records_.erase(it) : std::next(it);
    }
  }
  flush(fx);
}

}  // namespace olm
