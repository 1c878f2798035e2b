// File transfer throughput over an in-memory link at 1 ms and 50 ms round trip, beside the
// protocol's bound for that round trip (10 chunks of 316 bytes per round trip); CPU time per MiB
// sent and received, beside the datagram cipher alone sealing and opening the same messages.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>

#include "crypto/datagram_cipher.h"
#include "net/udp_node.h"
#include "support/key_pairs.h"
#include "support/memory_datagram_network.h"
#include "transfer/delay_link.h"
#include "transfer/offer_policy.h"
#include "transfer/transfer_engine.h"

namespace {

using namespace std::chrono;

double process_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct AutoReceive : olm::TransferEvents {
  olm::TransferEngine* engine = nullptr;
  std::filesystem::path folder;
  void file_offer(olm::TransferOffer o) override {
    if (o.incoming) engine->accept(o.id, folder / ("received-" + std::to_string(o.id)), true);
  }
};

// One sender and one receiver over a link of the given round trip.
struct Bench {
  explicit Bench(microseconds rtt) : link(rtt / 2) {
    // In memory where there is such a folder: the link is measured, not the disk's flush.
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    dir = base / ("olm-transfer-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    receiver_events.folder = dir;
    olm::TransferOptions s, r;
    s.sender = &link.sender(0);
    r.sender = &link.sender(1);
    r.events = &receiver_events;
    sender = std::make_unique<olm::TransferEngine>(s);
    receiver = std::make_unique<olm::TransferEngine>(r);
    receiver_events.engine = receiver.get();
    link.attach(0, sender.get());
    link.attach(1, receiver.get());
    sender->start();
    receiver->start();
  }
  ~Bench() {
    link.attach(0, nullptr);
    link.attach(1, nullptr);
    sender->stop();
    receiver->stop();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path make_file(size_t size) {
    const auto p = dir / "source.bin";
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    std::vector<char> data(size);
    for (size_t i = 0; i < size; ++i) data[i] = char(i * 131 + (i >> 9));
    f.write(data.data(), std::streamsize(size));
    return p;
  }
  // Sends the file and waits until the sender has every chunk acknowledged.
  bool transfer(const std::filesystem::path& file) {
    const auto id = sender->send_file(link.address(1), file);
    if (!id) return false;
    for (;;) {
      auto s = sender->snapshot(*id);
      if (!s) return false;
      if (s->state == olm::TransferState::finished) return true;
      if (olm::is_final(s->state)) return false;
      std::this_thread::sleep_for(microseconds(200));
    }
  }

  olm::test::DelayLink link;
  std::filesystem::path dir;
  AutoReceive receiver_events;
  std::unique_ptr<olm::TransferEngine> sender, receiver;
};

// The link's own round trip as it really is (the requested delay plus the delivery threads'
// wake-up): a 12-byte message echoed back and forth.
double measured_round_trip_seconds(microseconds rtt, int rounds) {
  struct Echo : olm::SecuredReceiver {
    olm::SecuredSender* back = nullptr;
    std::mutex m;
    std::condition_variable cv;
    int got = 0;
    void on_secured(const olm::PeerAddress& from, const uint8_t* body, size_t len) override {
      if (back) {
        olm::PeerAddress to = from;
        back->send_secured(to, olm::MSG_TRANSFER, body, len);
        return;
      }
      std::lock_guard g(m);
      ++got;
      cv.notify_all();
    }
  } echo, sink;
  olm::test::DelayLink link(rtt / 2);
  echo.back = &link.sender(1);
  link.attach(0, &sink);
  link.attach(1, &echo);
  const uint8_t ping[12] = {};
  const auto t0 = steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    olm::PeerAddress to = link.address(1);
    link.sender(0).send_secured(to, olm::MSG_TRANSFER, ping, sizeof ping);
    std::unique_lock g(sink.m);
    sink.cv.wait(g, [&] { return sink.got > i; });
  }
  const double rtt_s = duration<double>(steady_clock::now() - t0).count() / rounds;
  link.attach(0, nullptr);
  link.attach(1, nullptr);
  return rtt_s;
}

// Time per file from the offer to the last acknowledgement, less the one round trip the request
// and its answer take; bytes_per_second beside bound_bytes_per_second.
void BM_TransferThroughput(benchmark::State& state) {
  const microseconds rtt = milliseconds(state.range(0));
  const size_t size = size_t(state.range(1));
  Bench b(rtt);
  const auto file = b.make_file(size);
  for (auto _ : state) {
    const auto t0 = steady_clock::now();
    if (!b.transfer(file)) {
      state.SkipWithError("transfer did not finish");
      break;
    }
    state.SetIterationTime(duration<double>(steady_clock::now() - t0 - rtt).count());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
  // The bound for the round trip asked for, and for the round trip the link really gave.
  const double bound = 10.0 * 316 / duration<double>(rtt).count();
  const double real_rtt = measured_round_trip_seconds(rtt, state.range(0) > 10 ? 5 : 200);
  state.counters["measured_rtt_ms"] = real_rtt * 1000;
  state.counters["bound_bytes_per_second"] = bound;
  state.counters["share_of_bound"] = benchmark::Counter(double(size) * double(state.iterations()) / bound,
                                                         benchmark::Counter::kIsRate);
  state.counters["share_of_measured_bound"] = benchmark::Counter(
      double(size) * double(state.iterations()) * real_rtt / (10.0 * 316), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TransferThroughput)->Args({1, 1 << 20})->Args({50, 64 << 10})->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// CPU time of the whole process (both engines, the link, the ticks) per MiB moved, at no delay.
void BM_TransferCpuPerMiB(benchmark::State& state) {
  const size_t size = 4 << 20;
  Bench b(microseconds(0));
  const auto file = b.make_file(size);
  double cpu = 0;
  for (auto _ : state) {
    const double c0 = process_cpu_seconds();
    if (!b.transfer(file)) {
      state.SkipWithError("transfer did not finish");
      break;
    }
    cpu += process_cpu_seconds() - c0;
  }
  state.counters["cpu_ms_per_MiB"] = cpu * 1000 / (double(state.iterations()) * double(size) / (1 << 20));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_TransferCpuPerMiB)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Yardstick: the cipher alone sealing and opening the same messages (FT_DATA, 328 bytes, plus the
// 4-byte inner type) for one MiB of file.
void BM_CipherSealOpenPerMiB(benchmark::State& state) {
  uint32_t key_block[18];
  for (int i = 0; i < 18; ++i) key_block[i] = 0x9E3779B9u * uint32_t(i + 1);
  olm::DatagramCipher tx, rx;
  tx.init(key_block);
  rx.init(key_block);
  std::vector<uint8_t> plain(332, 0x5A), sealed(332 + olm::DatagramCipher::overhead), out(332);
  const size_t messages = ((1 << 20) + 315) / 316;
  double cpu = 0;
  for (auto _ : state) {
    const double c0 = process_cpu_seconds();
    for (size_t i = 0; i < messages; ++i) {
      const size_t n = tx.seal(sealed.data(), sealed.size(), plain.data(), plain.size());
      benchmark::DoNotOptimize(rx.open(out.data(), out.size(), sealed.data(), n));
    }
    cpu += process_cpu_seconds() - c0;
  }
  state.counters["cpu_ms_per_MiB"] = cpu * 1000 / double(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) << 20);
}
BENCHMARK(BM_CipherSealOpenPerMiB)->Unit(benchmark::kMillisecond);

// Two real nodes (handshake, cipher, framing, receive threads) over the in-memory datagram network
// with a one-way delay in whole milliseconds: throughput beside the window's bound for that round
// trip, and the process's CPU time per MiB, to set beside the cipher alone.
struct NodePair {
  struct Side {
    Side(const std::u16string& user, olm::SocketFactory* sockets, const std::filesystem::path& folder)
        : key(olm::test::key_pair_for(user)), credentials(key), id(olm::test::id_of(key)) {
      olm::TransferOptions t;
      t.sender = &node;
      t.events = &events;
      engine = std::make_unique<olm::TransferEngine>(t);
      events.engine = engine.get();
      events.folder = folder;
      node.set_receiver(olm::MSG_TRANSFER, engine.get());
      olm::NodeOptions o;
      o.self = {id, 0x7F000001, 0};
      o.credentials = &credentials;
      o.sockets = sockets;
      o.tick = milliseconds(10);
      node.open(o);
      engine->start();
    }
    ~Side() {
      node.set_receiver(olm::MSG_TRANSFER, nullptr);
      engine->stop();
      node.close();
    }
    olm::PeerAddress address() const { return {id, 0x7F000001, node.local_port()}; }
    const olm::KeyPair& key;
    olm::test::KeyCredentials credentials;
    olm::NodeId id;
    AutoReceive events;
    olm::UdpNode node;
    std::unique_ptr<olm::TransferEngine> engine;
  };

  explicit NodePair(milliseconds one_way) {
    network.set_faults(olm::test::LinkFaults{0, 0, 0, one_way});
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    dir = base / ("olm-transfer-node-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    a = std::make_unique<Side>(u"Alice", &network, dir);
    b = std::make_unique<Side>(u"Bob", &network, dir);
  }
  ~NodePair() {
    a.reset();
    b.reset();
    std::filesystem::remove_all(dir);
  }
  bool transfer(const std::filesystem::path& file) {
    const auto id = a->engine->send_file(b->address(), file);
    if (!id) return false;
    for (;;) {
      auto s = a->engine->snapshot(*id);
      if (!s) return false;
      if (s->state == olm::TransferState::finished) return true;
      if (olm::is_final(s->state)) return false;
      std::this_thread::sleep_for(microseconds(200));
    }
  }

  olm::test::MemoryDatagramNetwork network;
  std::filesystem::path dir;
  std::unique_ptr<Side> a, b;
};

std::filesystem::path write_source(const std::filesystem::path& dir, size_t size, const char* name = "source.bin") {
  const auto p = dir / name;
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  std::vector<char> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = char(i * 131 + (i >> 9));
  f.write(data.data(), std::streamsize(size));
  return p;
}

// Arguments: one-way delay in ms, file size. The first transfer (not timed) sets up the session.
void BM_TransferOverNodes(benchmark::State& state) {
  const milliseconds one_way(state.range(0));
  const size_t size = size_t(state.range(1));
  NodePair pair(one_way);
  const auto file = write_source(pair.dir, size);
  if (!pair.transfer(write_source(pair.dir, 1, "warm-up.bin"))) {
    state.SkipWithError("no session");
    return;
  }
  double cpu = 0;
  for (auto _ : state) {
    const double c0 = process_cpu_seconds();
    const auto t0 = steady_clock::now();
    if (!pair.transfer(file)) {
      state.SkipWithError("transfer did not finish");
      break;
    }
    state.SetIterationTime(duration<double>(steady_clock::now() - t0 - 2 * one_way).count());
    cpu += process_cpu_seconds() - c0;
  }
  const double mib = double(state.iterations()) * double(size) / (1 << 20);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
  state.counters["cpu_ms_per_MiB"] = cpu * 1000 / mib;
  if (one_way.count()) {
    const double bound = 10.0 * 316 / duration<double>(2 * one_way).count();
    state.counters["bound_bytes_per_second"] = bound;
    state.counters["share_of_bound"] =
        benchmark::Counter(double(size) * double(state.iterations()) / bound, benchmark::Counter::kIsRate);
  }
}
BENCHMARK(BM_TransferOverNodes)
    ->Args({0, 4 << 20})
    ->Args({1, 1 << 20})
    ->Args({25, 64 << 10})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
