// olm-node as a test peer on 127.0.0.1: `run --answer-calls PLAY.wav --record-calls DIR` answers a
// call from a telephone in this process, plays the file to it, and records what it hears.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

#include "runtime/telephone.h"
#include "support/node_test_util.h"
#include "support/test_telephone.h"
#include "voice/call_session.h"
#include "voice/wav_backend.h"
#include "voice/wav_data.h"

extern char** environ;

namespace olm {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Gets an unused loopback UDP port by binding to port 0 and reading back the port the kernel
// assigned. The socket is closed before the node binds that port.
uint16_t free_udp_port() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

std::vector<int16_t> tone(double hz, unsigned rate, size_t n, double amplitude) {
  std::vector<int16_t> s(n);
  // Example: 1000 Hz at rate 16000 repeats every 16 samples, and amplitude 8000 keeps the peaks
  // well inside the int16 range.
  for (size_t i = 0; i < n; ++i) s[i] = int16_t(amplitude * std::sin(2 * M_PI * hz * double(i) / rate));
  return s;
}

double rms(const std::vector<int16_t>& s) {
  double sum = 0;
  for (int16_t v : s) sum += double(v) * v;
  // Root mean square. An empty vector gives 0 instead of dividing by zero, and a sine of amplitude
  // 8000 gives about 5657.
  return s.empty() ? 0 : std::sqrt(sum / double(s.size()));
}

TEST(AnsweringPeer, AnswersACallPlaysItsFileAndRecordsWhatItHears) {
  test::TempFolder dir;
  const fs::path pw = dir / "pw", profile = dir / "node", calls = dir / "calls", play = dir / "play.wav";
  test::write_text(pw, "node password\n");
  fs::create_directories(calls);
  {
    // One second of 1000 Hz at 16 kHz, written after a header whose data length is two bytes per
    // sample.
    const auto samples = tone(1000, 16000, 16000, 8000);
    auto header = wav_header(1, 16000, uint32_t(samples.size() * 2));
    std::ofstream out(play, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
    out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * 2));
  }
  ASSERT_EQ(std::system((std::string(OLM_NODE_PROGRAM) + " keygen --name 'Test Peer' --profile " + profile.string() +
                         " --password-file " + pw.string() + " >/dev/null 2>&1")
                            .c_str()),
            0);
  // The node is started on this port, so the caller can reach it at loopback and the same number.
  const uint16_t port = free_udp_port();
  std::vector<std::string> args = {OLM_NODE_PROGRAM, "run", "--profile", profile.string(), "--password-file",
                                   pw.string(), "--port", std::to_string(port), "--dns", "127.0.0.1:1",
                                   "--answer-calls", play.string(), "--record-calls", calls.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The node's stdout goes to node.log and stderr is duplicated onto it, so the failure messages
  // below can print the whole log.
  posix_spawn_file_actions_addopen(&fa, 1, (dir / "node.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);

  // The caller: a telephone on real sockets with a WAV microphone (another tone) and a speaker
  // that keeps what it plays.
  test::TestFrontEnd ui;
  set_ui_messages(&ui);
  std::mutex heard_lock;
  std::vector<int16_t> heard;
  WavDeviceConfig mine;
  // One second of 600 Hz at 96 kHz, looped, so the node has the caller's tone to record for as
  // long as the call lasts.
  mine.microphone = tone(600, 96000, 96000, 8000);
  mine.loop_microphone = true;
  mine.on_played = [&](const int16_t* s, size_t n, AudioFormat) {
    std::lock_guard g(heard_lock);
    heard.insert(heard.end(), s, s + n);
  };
  WavBackend sound(mine);
  test::TestTelephone caller(u"Caller Peer", nullptr);
  TelephoneOptions o;
  o.location = {caller.folder / "test.set", caller.folder.path()};
  o.dns = &caller.dns;
  o.refresh_tick = 0ms;
  o.audio = &sound;
  // The test telephone gets a Telephone built on the WAV backend, the test DNS and a zero refresh
  // tick.
  caller.telephone = std::make_unique<Telephone>(o);
  ASSERT_TRUE(caller.telephone->start());
  const OpenCallResult call = caller.telephone->open_call(PeerAddress{{}, test::kLoopback, port});
  ASSERT_EQ(call.kind, OpenCallResult::Kind::opened);
  auto session = caller.telephone->call(call.call);
  // Dial until the node answers (its first datagrams only make the session).
  const bool in_voice = test::wait_until(
      [&] {
        // Only the idle and connection states are pressed again, so a call that has moved past
        // them is left alone.
        if (session->state() == CallState::idle || session->state() == CallState::connection) session->dial_or_hang_up();
        std::this_thread::sleep_for(50ms);
        return session->state() == CallState::in_voice;
      },
      60s);
  EXPECT_TRUE(in_voice) << test::read_text(dir / "node.log");
  // Two seconds of the node's tone reach the caller's speaker.
  const bool heard_it = test::wait_until(
      [&] {
        std::lock_guard g(heard_lock);
        // Needs more than two seconds of samples, which is over 192000 at 96000 per second. The
        // newest second alone must have an RMS above 500, so silence at the start does not count.
        return heard.size() > 96000 * 2 &&
               rms(std::vector<int16_t>(heard.end() - 96000, heard.end())) > 500;
      },
      60s);
  EXPECT_TRUE(heard_it);
  // The call is ended and the telephone shut down before the front end is detached.
  session->dial_or_hang_up();
  session.reset();
  caller.telephone->shutdown();
  set_ui_messages(nullptr);

  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // SIGTERM must lead to a normal exit with status 0. The recording is read only after waitpid
  // returns, once the node has exited.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test::read_text(dir / "node.log");
  // The node recorded the caller's tone.
  const auto recorded = load_wav_mono((calls / "last-call.wav").string(), 96000);
  ASSERT_TRUE(recorded) << test::read_text(dir / "node.log");
  // An RMS above 300 means the caller's tone was recorded rather than silence. This threshold is
  // lower than the 500 used on the caller's side.
  EXPECT_GT(rms(*recorded), 300);
}

}  // namespace
}  // namespace olm
