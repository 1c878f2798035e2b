// The datagram header and the fragmentation of clear-text messages.
#include <gtest/gtest.h>

#include <numeric>

#include "net/packet_header.h"
#include "net/reassembly_buffer.h"
#include "net/udp_node.h"
#include "support/node_test_util.h"

namespace olm {
namespace {

TEST(PacketHeader, WireExamples) {
  NodeId id;
  id.w[0] = 0x11223344;
  uint8_t h[kHeaderBytes];

  write_header(h, id, PROBE, 0, 0, true);
  EXPECT_EQ(std::vector<uint8_t>(h, h + 4), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
  EXPECT_EQ(std::vector<uint8_t>(h + 32, h + 36), (std::vector<uint8_t>{0x03, 0x00, 0x00, 0x80}));

  write_header(h, id, SESSION_REQUEST, 14, 2, false);
  EXPECT_EQ(std::vector<uint8_t>(h + 32, h + 36), (std::vector<uint8_t>{0x01, 0x0E, 0x02, 0x00}));

  PacketHeader r = read_header(h);
  EXPECT_EQ(r.sender, id);
  EXPECT_EQ(r.type, SESSION_REQUEST);
  EXPECT_EQ(r.count, 14);
  EXPECT_EQ(r.index, 2);
  EXPECT_FALSE(r.away);

  // Count and index belong to the fragmented types only.
  write_header(h, id, SECURED, 5, 6, true);
  r = read_header(h);
  EXPECT_EQ(r.count, 0);
  EXPECT_EQ(r.index, 0);
  EXPECT_TRUE(r.away);
}

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + i / 256);
  return v;
}

// Feeds the fragments of `msg` (as the sender cuts them) in the given order.
bool feed(ReassemblyBuffer& rb, const std::vector<uint8_t>& msg, const std::vector<unsigned>& order) {
  const unsigned count = unsigned((msg.size() + kFragmentBytes - 1) / kFragmentBytes);
  bool complete = false;
  for (unsigned i : order) {
    const size_t off = i * kFragmentBytes;
    const size_t n = std::min(kFragmentBytes, msg.size() - off);
    complete = rb.add(count, i, msg.data() + off, n);
  }
  return complete;
}

TEST(Reassembly, OutOfOrderAndDuplicates) {
  struct Case {
    size_t len;
    std::vector<unsigned> order;
  };
  const Case cases[] = {{1000, {2, 0, 1}}, {696, {1, 0}}, {4608, {13, 5, 0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12}},
                        {3584, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}, {1, {0}}, {8004, {}}};
  for (const Case& c : cases) {
    ReassemblyBuffer rb;
    auto msg = pattern(c.len);
    std::vector<unsigned> order = c.order;
    if (order.empty()) {
      order.resize((c.len + 347) / 348);
      std::iota(order.rbegin(), order.rend(), 0u);
    }
    EXPECT_TRUE(feed(rb, msg, order)) << c.len;
    EXPECT_EQ(rb.total, c.len);
    EXPECT_TRUE(std::equal(msg.begin(), msg.end(), rb.data.begin())) << c.len;
  }
  // A duplicate fragment changes nothing; the message completes only with every index.
  ReassemblyBuffer rb;
  auto msg = pattern(1000);
  EXPECT_FALSE(feed(rb, msg, {0, 0, 2, 2}));
  EXPECT_TRUE(feed(rb, msg, {1}));
  EXPECT_EQ(rb.total, 1000u);
}

TEST(Reassembly, MalformedFragmentsClearTheBitmap) {
  const auto full = pattern(kFragmentBytes + 1);
  struct Case {
    const char* what;
    unsigned count, index;
    size_t n;
  };
  const Case cases[] = {
      {"count 24", 24, 23, 10},        {"index beyond count", 3, 3, 348}, {"short inner fragment", 3, 1, 347},
      {"long inner fragment", 3, 1, 349}, {"long last fragment", 3, 2, 349}, {"count 0", 0, 0, 0},
  };
  for (const Case& c : cases) {
    ReassemblyBuffer rb;
    ASSERT_FALSE(rb.add(3, 0, full.data(), 348));
    ASSERT_FALSE(rb.add(3, 2, full.data(), 100));
    EXPECT_FALSE(rb.add(c.count, c.index, full.data(), c.n)) << c.what;
    EXPECT_EQ(rb.bitmap, 0u) << c.what;
    // The fragments already received are gone: fragment 1 alone does not complete it.
    EXPECT_FALSE(rb.add(3, 1, full.data(), 348)) << c.what;
  }
  // 23 fragments is the largest message; a last fragment of 0 bytes is allowed.
  ReassemblyBuffer rb;
  bool complete = false;
  for (unsigned i = 0; i < 23; ++i) complete = rb.add(23, i, full.data(), i == 22 ? 0 : 348);
  EXPECT_TRUE(complete);
  EXPECT_EQ(rb.total, 22u * 348);
}

// A short last fragment of a two-fragment message must not stand for an inner fragment of a
// three-fragment one: a fragment with another count starts afresh.
TEST(Reassembly, FragmentsOfAnotherCountNeverCombine) {
  const auto full = pattern(3 * 348);
  ReassemblyBuffer rb;
  EXPECT_FALSE(rb.add(2, 1, full.data(), 10));
  EXPECT_FALSE(rb.add(3, 0, full.data(), 348));
  EXPECT_FALSE(rb.add(3, 2, full.data(), 5)) << "fragment 1 of three never arrived";
  EXPECT_TRUE(rb.add(3, 1, full.data(), 348));
  EXPECT_EQ(rb.total, 2u * 348 + 5);
}

TEST(Fragmentation, SizesOnTheWire) {
  UdpNode node;
  NodeOptions o;
  o.self.id = test::make_id(1);
  node.open(o);  // no credentials: it can send, it does not receive
  ASSERT_FALSE(node.receiving());
  test::RawPeer peer;

  struct Case {
    size_t len;
    std::vector<size_t> sizes;
  };
  const Case cases[] = {{1000, {348, 348, 304}}, {696, {348, 348}}, {4608, {}}, {3584, {}}, {0, {}}};
  for (const Case& c : cases) {
    auto msg = pattern(c.len);
    uint32_t sent = 0;
    node.send_fragmented(test::kLoopback, peer.port(), msg.data(), msg.size(), SESSION_RESPONSE, &sent);
    auto got = peer.drain(std::chrono::milliseconds(100));
    const size_t count = (c.len + 347) / 348;
    ASSERT_EQ(got.size(), count) << c.len;
    EXPECT_EQ(sent, count);
    ReassemblyBuffer rb;
    for (size_t i = 0; i < got.size(); ++i) {
      const PacketHeader h = read_header(got[i].data());
      EXPECT_EQ(h.sender, o.self.id);
      EXPECT_EQ(h.type, SESSION_RESPONSE);
      EXPECT_EQ(h.count, count);
      EXPECT_EQ(h.index, i);
      if (!c.sizes.empty()) {
        EXPECT_EQ(got[i].size() - kHeaderBytes, c.sizes[i]);
      }
      rb.add(h.count, h.index, got[i].data() + kHeaderBytes, got[i].size() - kHeaderBytes);
    }
    if (count) {
      EXPECT_EQ(rb.total, c.len);
      EXPECT_TRUE(std::equal(msg.begin(), msg.end(), rb.data.begin()));
    }
  }
  // The 14-fragment session request ends with 84 bytes, the 11-fragment response with 104.
  auto req = pattern(4608);
  node.send_fragmented(test::kLoopback, peer.port(), req.data(), req.size(), SESSION_REQUEST, nullptr);
  auto got = peer.drain(std::chrono::milliseconds(100));
  ASSERT_EQ(got.size(), 14u);
  EXPECT_EQ(got.back().size(), kHeaderBytes + 84);

  // While away, every datagram carries the away bit.
  node.set_away(true);
  node.send_fragmented(test::kLoopback, peer.port(), req.data(), 696, SESSION_REQUEST, nullptr);
  node.send_header_only(PROBE, test::kLoopback, peer.port());
  got = peer.drain(std::chrono::milliseconds(100));
  ASSERT_EQ(got.size(), 3u);
  for (auto& d : got) EXPECT_EQ(d[35], 0x80);
}

}  // namespace
}  // namespace olm
