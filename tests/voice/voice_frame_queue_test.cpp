/*
 * Checks VoiceFrameQueue's rules through put, take, playout and size. Take refuses frames until
 * eight are queued, and a queue that runs dry closes that gate again. Put refuses a fifteenth
 * frame or one over 200 bytes, and frames come out oldest first.
 */
#include "voice/voice_frame_queue.h"

#include <gtest/gtest.h>

namespace olm {
namespace {

// Queues n three-byte frames whose first byte counts up from first, so each taken frame can be
// matched to its place in the order.
void put_n(VoiceFrameQueue& q, int n, uint8_t first = 0) {
  for (int i = 0; i < n; ++i) {
    uint8_t b[3] = {uint8_t(first + i), 1, 2};
    q.put(b, sizeof b);
  }
}

TEST(VoiceFrameQueue, PlayoutStartsAtTheEighthFrameAndStopsWhenDry) {
  VoiceFrameQueue q;
  VoiceFrameQueue::Frame f;
  put_n(q, 7);
  EXPECT_FALSE(q.playout());
  EXPECT_FALSE(q.take(f));  // seven queued frames do not start playout
  put_n(q, 1, 7);
  EXPECT_TRUE(q.playout());
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(q.take(f));
    EXPECT_EQ(f.bytes[0], i);  // oldest first
    EXPECT_EQ(f.len, 3u);
  }
  EXPECT_TRUE(q.playout());
  EXPECT_FALSE(q.take(f));  // ran dry: the flag drops
  EXPECT_FALSE(q.playout());
  put_n(q, 7);
  EXPECT_FALSE(q.take(f));  // and stays off until eight are queued again
  put_n(q, 1);
  EXPECT_TRUE(q.take(f));
}

TEST(VoiceFrameQueue, TheFifteenthFrameIsDroppedAndLeavesTheFlagSet) {
  VoiceFrameQueue q;
  put_n(q, 14);
  EXPECT_EQ(q.size(), 14u);
  uint8_t extra[2] = {99, 99};
  EXPECT_FALSE(q.put(extra, 2));
  EXPECT_EQ(q.size(), 14u);
  EXPECT_TRUE(q.playout());
  VoiceFrameQueue::Frame f;
  for (int i = 0; i < 14; ++i) ASSERT_TRUE(q.take(f));
  EXPECT_EQ(f.bytes[0], 13);
}

TEST(VoiceFrameQueue, OversizedFramesAreRefusedEmptyOnesKept) {
  VoiceFrameQueue q;
  uint8_t big[201] = {};
  EXPECT_FALSE(q.put(big, 201));
  EXPECT_TRUE(q.put(big, 200));
  EXPECT_TRUE(q.put(nullptr, 0));
  EXPECT_EQ(q.size(), 2u);
}

}  // namespace
}  // namespace olm
