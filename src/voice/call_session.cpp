/*
 * Ties one call control to an audio thread and a worker thread. Control transitions call
 * state_changed, which marks the state dirty and wakes the worker. The worker runs apply_state to
 * start or stop audio, and fires the periodic tick into the control. The audio lock serialises
 * every start and stop.
 */
#include "voice/call_session.h"

#include <system_error>
#include <utility>

namespace olm {

CallSession::CallSession(WindowHandle id, const PeerAddress& peer, SecuredSender& sender, Clock& clock,
                         CallSessionEvents* events, const AudioDevices& devices, Options options)
    : id_(id),
      events_(events),
      options_(options),
      control_(peer, sender, clock, this),
      audio_(control_, processor_, sender, [this] { wake_worker(); }) {
  audio_.set_devices(devices);
  // If the thread cannot be created the session still works, but only through calls from its
  // owner.
  try {
    worker_ = std::jthread([this](std::stop_token st) { run(st); });
  } catch (const std::system_error&) {
    // Without a worker the owner's apply_state() and tick() still work.
  }
}

CallSession::~CallSession() {
  // The worker is stopped first so that it cannot restart audio after the stop below.
  if (worker_.joinable()) {
    worker_.request_stop();
    worker_wake_.notify_all();
    worker_.join();
  }
  std::lock_guard g(audio_lock_);
  audio_.stop();
}

void CallSession::set_volume(unsigned position) { audio_.set_volume(position); }
void CallSession::set_mic_level(unsigned position) { audio_.set_mic_level(position); }

void CallSession::set_audio_devices(const AudioDevices& devices) { audio_.set_devices(devices); }

bool CallSession::audio_running() const {
  std::lock_guard g(audio_lock_);
  return audio_.running();
}

void CallSession::apply_state() {
  std::lock_guard g(audio_lock_);
  const CallState s = control_.state();
  // Idle, connection, abort and connected stop audio; dialing leaves a running thread alone, so a
  // fall back from IN VOICE keeps it.
  if (s <= CallState::connected) {
    audio_.stop();
  } else if (s == CallState::in_voice && !audio_.running()) {
    audio_.start();
  }
}

void CallSession::wake_worker() {
  {
    // The flag is set under the worker lock before notifying, so the wait's predicate cannot miss
    // it.
    std::lock_guard g(worker_lock_);
    state_dirty_ = true;
  }
  worker_wake_.notify_all();
}

void CallSession::run(std::stop_token stop) {
  using clock = std::chrono::steady_clock;
  const bool ticking = options_.tick_period.count() > 0;
  auto next_tick = clock::now() + options_.tick_period;
  while (!stop.stop_requested()) {
    bool dirty;
    {
      std::unique_lock g(worker_lock_);
      // With no tick period the worker wakes only for state changes or stop, re-arming an
      // hour-long wait.
      const auto until = ticking ? next_tick : clock::now() + std::chrono::hours(1);
      worker_wake_.wait_until(g, stop, until, [this] { return state_dirty_; });
      if (stop.stop_requested()) return;
      // The flag is cleared while still locked, so a wake arriving during apply_state triggers
      // another pass.
      dirty = std::exchange(state_dirty_, false);
    }
    if (dirty) apply_state();
    if (ticking && clock::now() >= next_tick) {
      next_tick += options_.tick_period;
      // A late worker does not fire catch-up ticks: with a 1000 ms period and a 3500 ms delay,
      // next_tick jumps to now plus 1000.
      if (next_tick < clock::now()) next_tick = clock::now() + options_.tick_period;
      control_.tick();
    }
  }
}

void CallSession::state_changed(CallState state) {
  // Runs without the control lock held, and the worker applies the new state on its own thread.
  wake_worker();
  if (events_) events_->call_state(id_, state);
}

void CallSession::ring() {
  if (events_) events_->call_ring(id_);
}

void CallSession::line_received(std::u16string text) {
  if (events_) events_->chat_line_received(id_, std::move(text));
}

void CallSession::line_delivered(uint64_t start, uint64_t end) {
  if (events_) events_->chat_line_delivered(id_, start, end);
}

void CallSession::peer_typing() {
  if (events_) events_->peer_typing(id_);
}

}  // namespace olm
