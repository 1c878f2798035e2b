// Two transfer engines on a hand-pumped MemoryLink with a ManualClock: side 0 and side 1, each
// with its own downloads list, events recorder and folders to send from and receive into.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <random>

#include "memory_link.h"
#include "support/node_test_util.h"
#include "support/temp_folder.h"
#include "transfer/offer_policy.h"
#include "transfer/transfer_engine.h"

namespace olm::test {

// Records what the engine posts. Every callback reads the engine once more, which would deadlock
// if the engine called it with its lock held; offers can be decided by OfferRules at once.
class TransferRecorder : public TransferEvents {
 public:
  TransferEngine* engine = nullptr;
  std::optional<OfferRules> rules;
  bool from_contact = false;

  void file_offer(TransferOffer offer) override {
    if (engine) engine->snapshot(offer.id);
    {
      std::lock_guard g(m_);
      offers_.push_back(offer);
    }
    if (engine && rules) handle_offer(*engine, offer, *rules, from_contact);
  }
  void transfer_changed(TransferId id) override {
    if (engine) engine->snapshot(id);
    std::lock_guard g(m_);
    changed_.push_back(id);
  }
  void transfer_closed(TransferId id) override {
    if (engine) engine->snapshots();
    std::lock_guard g(m_);
    closed_.push_back(id);
  }
  void downloads_changed() override {
    if (engine) engine->snapshots();
    std::lock_guard g(m_);
    ++downloads_;
  }

  std::vector<TransferOffer> offers() const {
    std::lock_guard g(m_);
    return offers_;
  }
  std::optional<TransferId> last_incoming() const {
    std::lock_guard g(m_);
    for (auto it = offers_.rbegin(); it != offers_.rend(); ++it)
      if (it->incoming) return it->id;
    return std::nullopt;
  }
  std::vector<TransferId> closed() const {
    std::lock_guard g(m_);
    return closed_;
  }
  int downloads() const {
    std::lock_guard g(m_);
    return downloads_;
  }

 private:
  mutable std::mutex m_;
  std::vector<TransferOffer> offers_;
  std::vector<TransferId> changed_, closed_;
  int downloads_ = 0;
};

inline std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = uint8_t(rng());
  return v;
}

inline void write_bytes(const std::filesystem::path& p, const std::vector<uint8_t>& data) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

inline std::vector<uint8_t> read_bytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The names in a folder, sorted.
inline std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class TransferPair : public ::testing::Test {
 protected:
  LogCapture log;
  MessageRecorder boxes;
  ManualClock clock;
  MemoryLink link;
  TempFolder root;
  std::filesystem::path out[2], in[2];
  StoredLists lists[2];
  TransferRecorder events[2];
  std::unique_ptr<TransferEngine> engine[2];

  void SetUp() override {
    set_ui_messages(&boxes);
    for (int side = 0; side < 2; ++side) {
      out[side] = root / ("out" + std::to_string(side));
      in[side] = root / ("in" + std::to_string(side));
      std::filesystem::create_directories(out[side]);
      std::filesystem::create_directories(in[side]);
      TransferOptions o;
      o.sender = &link.sender(side);
      o.clock = &clock;
      o.events = &events[side];
      o.lists = &lists[side];
      o.peer_name = [side](const PeerAddress&) { return side ? std::u16string(u"Alice") : std::u16string(u"Bob"); };
      engine[side] = std::make_unique<TransferEngine>(o);
      events[side].engine = engine[side].get();
      link.attach(side, engine[side].get());
    }
  }
  void TearDown() override {
    for (int side = 0; side < 2; ++side) {
      link.attach(side, nullptr);
      engine[side].reset();
    }
    set_ui_messages(nullptr);
  }

  // Side `side` receives every offer at once into its folder.
  void auto_receive(int side, bool from_strangers = true) { events[side].rules = OfferRules{from_strangers, true, in[side]}; }

  // Delivers what is queued, lets `ms` pass and ticks both engines.
  void step(uint64_t ms = 50) {
    link.pump();
    clock.advance(ms);
    engine[0]->tick();
    engine[1]->tick();
    link.pump();
  }
  bool run_until(const std::function<bool()>& done, uint64_t max_ms) {
    for (uint64_t t = 0; t <= max_ms; t += 50) {
      if (done()) return true;
      step();
    }
    return done();
  }
  std::optional<TransferState> state(int side, TransferId id) {
    auto s = engine[side]->snapshot(id);
    if (!s) return std::nullopt;
    return s->state;
  }
  bool in_state(int side, std::optional<TransferId> id, TransferState st) { return id && state(side, *id) == st; }

  std::filesystem::path make_file(int side, const std::string& name, size_t size, uint32_t seed = 1) {
    const auto p = out[side] / name;
    write_bytes(p, random_bytes(size, seed));
    return p;
  }
  // Sends the file from `side` and returns its id.
  TransferId send(int side, const std::filesystem::path& p) {
    auto id = engine[side]->send_file(link.address(1 - side), p);
    EXPECT_TRUE(id);
    return id.value_or(0);
  }
};

}  // namespace olm::test
