// The PortAudio backend over a real sound server: a private, headless PulseAudio with a null sink,
// whose monitor source records what is played to it. Skipped when no such server can start here.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "voice/portaudio/portaudio_backend.h"
#include "voice/sound_device.h"

extern char** environ;

#if defined(__SANITIZE_ADDRESS__)
// The sound libraries (libasound, libpulse, uninstrumented) keep a few allocations for the life of
// the process, which the leak checker reports at exit; everything else of AddressSanitizer stays on.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif

namespace olm {
namespace {

using namespace std::chrono_literals;

bool on_path(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

void end_process(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

// A private PulseAudio for this process: its own runtime folder and home, a null sink at 96 kHz
// mono, anonymous access on its socket. The environment points the sound libraries at it.
class PrivatePulse {
 public:
  PrivatePulse() {
    dir_ = std::filesystem::temp_directory_path() / ("olm-pulse-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "xdg");
    ::chmod((dir_ / "xdg").c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "xdg").c_str(), 1);
    ::setenv("HOME", dir_.c_str(), 1);
    ::unsetenv("PULSE_SERVER");
    if (!on_path("pulseaudio")) {
      why_ = "pulseaudio is not installed";
      return;
    }
    server_ = spawn({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit=yes", "-n",
                     "--log-target=stderr", "--load=module-native-protocol-unix auth-anonymous=1",
                     "--load=module-null-sink sink_name=olm_null rate=96000 channels=1",
                     "--load=module-always-sink"});
    const auto socket = dir_ / "xdg" / "pulse" / "native";
    for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(50ms);
    if (server_ <= 0 || !std::filesystem::exists(socket)) {
      why_ = "the private PulseAudio server did not start";
      return;
    }
    // An idle null sink runs with a long latency and its monitor then delivers in bursts; a
    // reader connected all the time keeps it short.
    if (on_path("parec")) pin_ = spawn({"parec", "--latency-msec=10", "-d", "olm_null.monitor", "--raw"});
    std::this_thread::sleep_for(200ms);
    ok_ = true;
  }
  ~PrivatePulse() {
    end_process(pin_);
    end_process(server_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }

 private:
  std::filesystem::path dir_;
  pid_t server_ = -1, pin_ = -1;
  bool ok_ = false;
  std::string why_;
};

TEST(PortAudioBackend, ToneThroughANullSinkComesBackOnItsMonitor) {
#if defined(__SANITIZE_THREAD__)
  // libpulse (not built with ThreadSanitizer) synchronises its client threads through atomics
  // and shared memory that ThreadSanitizer cannot see, and every run reports races inside it.
  GTEST_SKIP() << "skipped under ThreadSanitizer: the races it reports are inside the uninstrumented libpulse";
#endif
  PrivatePulse pulse;
  if (!pulse.ok()) GTEST_SKIP() << "no sound server here: " << pulse.why();
  PortAudioBackend backend;
  if (!backend.ok()) GTEST_SKIP() << "PortAudio does not initialise here";
  const auto outs = backend.playback_devices(), ins = backend.capture_devices();
  const int out = find_device(outs, "pulse"), in = find_device(ins, "pulse");
  if (out < 0 || in < 0) GTEST_SKIP() << "PortAudio lists no \"pulse\" device (ALSA's PulseAudio plugin is missing)";

  DeviceEvent event;
  PlaybackDevice play(backend, out, 1, 96000, &event);
  CaptureDevice cap(backend, in, &event);
  ASSERT_TRUE(play.opened());
  ASSERT_TRUE(cap.opened());
  EXPECT_GE(play.latency_ms(), 120u);  // six buffers, and whatever the server adds

  // 1.5 s of a 1 kHz tone at half scale, paced by the devices as the audio thread is.
  std::vector<int16_t> recorded;
  size_t phase = 0;
  const auto until = std::chrono::steady_clock::now() + 4s;
  while (recorded.size() < 96000u * 3 / 2 && std::chrono::steady_clock::now() < until) {
    event.wait_for(100ms);
    while (int16_t* b = play.next_free())
      for (size_t i = 0; i < 1920; ++i, ++phase) b[i] = int16_t(16384 * std::sin(2 * M_PI * 1000.0 * double(phase) / 96000));
    while (const int16_t* b = cap.next_filled()) recorded.insert(recorded.end(), b, b + 1920);
  }
  ASSERT_GE(recorded.size(), 96000u) << "the monitor delivered less than a second in four";
  // The last half second: the tone, at its level and frequency.
  const size_t from = recorded.size() - 48000;
  double sum = 0;
  size_t crossings = 0;
  for (size_t i = from; i < recorded.size(); ++i) {
    sum += double(recorded[i]) * recorded[i];
    if (i > from && (recorded[i - 1] < 0) != (recorded[i] < 0)) ++crossings;
  }
  const double rms = std::sqrt(sum / 48000);
  EXPECT_NEAR(rms, 16384 / std::sqrt(2.0), 16384 * 0.1);
  EXPECT_NEAR(double(crossings), 1000.0, 20.0);  // two crossings per period, half a second
}

}  // namespace
}  // namespace olm
