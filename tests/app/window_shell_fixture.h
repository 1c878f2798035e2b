// Two desktop shells for the call and transfer window tests: each a test user's profile over the
// in-memory network, with WAV sound devices (a looping tone as microphone, a speaker that counts
// what it plays), a fast call tick, and the windows' timers left to the test where it says so.
#pragma once

#include <atomic>
#include <cmath>

#include "shell_fixture.h"
#include "voice/wav_backend.h"

namespace olm::test {

inline WavDeviceConfig tone_devices(std::atomic<size_t>& played) {
  WavDeviceConfig c;
  c.pacing = WavPacing::real_time;
  for (int i = 0; i < 96000 / 10; ++i) c.microphone.push_back(int16_t(6000 * std::sin(i * 2 * M_PI * 440 / 96000)));
  c.loop_microphone = true;
  c.on_played = [&played](const int16_t*, size_t frames, AudioFormat) { played += frames; };
  return c;
}

struct WindowShell {
  WindowShell(const std::u16string& user, SocketFactory* sockets, const std::string& extra_settings = {},
              CallWindowOptions calls = {}, TransferWindowsOptions transfers = {})
      : sound(tone_devices(played)) {
    write_test_profile(folder.path(), user, kRememberLines + extra_settings);
    remember_test_password(secrets);
    ShellOptions o;
    o.location = {folder / "test.set", folder.path()};
    o.secrets = &secrets;
    o.idle = &idle;
    o.sockets = sockets;
    o.dns = &dns;
    o.node_tick = std::chrono::milliseconds(10);
    o.table_tick = std::chrono::milliseconds(0);
    o.refresh_tick = std::chrono::milliseconds(0);
    o.tray = false;
    o.show_window = false;
    o.audio = &sound;
    o.call_tick = std::chrono::milliseconds(100);
    o.call_windows = std::move(calls);
    o.transfer_windows = std::move(transfers);
    shell = std::make_unique<Shell>(o);
  }
  Telephone& phone() { return shell->telephone(); }
  PeerAddress address() { return phone().own_address(); }

  TempFolder folder;
  MemorySecretStore secrets;
  ManualIdleSource idle;
  NoDnsResolver dns;
  std::atomic<size_t> played{0};
  WavBackend sound;
  std::unique_ptr<Shell> shell;
};

}  // namespace olm::test
