/*
 * Each event handler mixes the realtime clock and the event's values into the random pool, then
 * advances progress, which stops at kSteps. A timer tick without a cursor mixes only the clock and
 * does not step.
 */
#include "identity/entropy_collector.h"

#include <ctime>

#include "crypto/random_pool.h"
#include "base/byte_order.h"

namespace olm {

// The clock with its finest resolution: 16 bytes, mixed as two 8-byte pieces.
void EntropyCollector::mix_time() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  uint8_t buf[16];
  store_le64(buf, uint64_t(now.tv_sec));
  store_le64(buf + 8, uint64_t(now.tv_nsec));
  // The clock goes to the pool as two 8-byte calls, seconds first, then nanoseconds.
  pool_mix(buf, 8);
  pool_mix(buf + 8, 8);
}

void EntropyCollector::mix_pair(uint32_t a, uint32_t b) {
  uint8_t buf[8];
  store_le32(buf, a);
  store_le32(buf + 4, b);
  pool_mix(buf, sizeof buf);
}

void EntropyCollector::step() {
  // The cap keeps progress at 800 once reached, so done() stays true.
  if (progress_ < kSteps) ++progress_;
}

void EntropyCollector::on_key(uint32_t param1, uint32_t param2) {
  mix_time();
  mix_pair(param1, param2);
  step();
}

void EntropyCollector::on_mouse_move(uint32_t param1, uint32_t param2, ScreenPoint screen) {
  mix_time();
  mix_pair(param1, param2);
  last_mouse_ = screen;
  step();
}

void EntropyCollector::on_timer(std::optional<ScreenPoint> cursor) {
  mix_time();
  if (!cursor) return;
  // Negative coordinates convert modulo 2^32.
  mix_pair(uint32_t(cursor->x), uint32_t(cursor->y));
  last_mouse_ = *cursor;
  step();
}

}  // namespace olm
