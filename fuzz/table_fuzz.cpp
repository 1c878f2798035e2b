// Table messages as they reach the node table from peers with a session, through its public
// entry handle_message. Each record is one message body; its kind chooses the sender among 16
// peers (the first eight claim the same address). A maintenance tick follows every input, on a
// clock that moves a second per input.
#include <cstring>

#include "base/clock.h"
#include "fuzz_support.h"
#include "net/node_table.h"

using namespace olm;
using namespace olm::fuzz;

namespace {

class Quiet : public TableTransport, public HeardNodeRecorder {
 public:
  bool send_table(const PeerAddress&, const uint8_t* body, size_t len) override {
    FUZZ_CHECK(len <= kTableMaxBody);
    for (size_t i = 0; i < len; ++i) sum_ += body[i];
    return true;
  }
  int peer_status(const NodeId& id) override { return id.w[0] & 1 ? 1 : 0; }
  void record_heard(const PeerAddress&) override {}
  unsigned sum_ = 0;
};

struct Table {
  Quiet transport;
  ManualClock clock;
  NodeTable table{PeerAddress{NodeId{{1, 2, 3, 4, 5, 6, 7, 8}}, 0x7F000001, 31265}, u"Fuzz User Name", transport,
                  clock};
};

PeerAddress sender(uint8_t kind) {
  PeerAddress a;
  for (int i = 0; i < 8; ++i) a.id.w[i] = 0x9E3779B1u * (kind % 16 + 1) + uint32_t(i);
  a.ip = kind % 16 < 8 ? 0x0A000001u : 0x0A000001u + kind % 16;
  a.port = 31265;
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Table* t = new Table;
  for (const Record& r : split_records(data, size)) {
    const PeerAddress from = sender(r.kind);
    t->table.heard(from, true, &t->transport);
    t->table.handle_message(r.data, std::min(r.size, kTableMaxBody), from, &t->transport);
  }
  t->clock.advance(1000);
  t->table.tick();
  return 0;
}
