#include "node/node_session.h"

#include <signal.h>

#include <chrono>
#include <cstring>

#include "crypto/bignum.h"
#include "identity/key_file.h"
#include "identity/key_pair.h"
#include "identity/key_protection.h"
#include "net/udp_node.h"
#include "net/udp_socket.h"
#include "node/node_commands.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/ui_messages.h"
#include "transfer/offer_policy.h"
#include "voice/wav_backend.h"
#include "voice/wav_data.h"

namespace olm {

namespace {

// Answers nothing and shows nothing: the settings are read once, quietly, to find the key file.
class QuietUi final : public UiMessages {
 public:
  void show_message(const std::string&, const std::string&, MessageIcon) override {}
};

}  // namespace

NodeSession::~NodeSession() { close(); }  // the telephone goes before the sound it uses

void NodeSession::close() {
  if (telephone_) telephone_->shutdown();
  telephone_.reset();
  set_ui_messages(nullptr);
}

int NodeSession::open() {
  if (!cl_.profile.empty()) set_profile_folder(cl_.profile);
  const std::filesystem::path folder = profile_folder();
  if (folder.empty()) return fail(2, "no profile folder: give --profile DIR or set HOME");
  if (!ensure_private_folder(folder)) return fail(2, "cannot use the profile folder " + folder.string());

  std::string password, error;
  if (cl_.password_fd) {
    if (!read_password(*cl_.password_fd, password, error)) return fail(2, error);
  } else if (!cl_.password_file.empty()) {
    if (!read_password_file(cl_.password_file, password, error)) return fail(2, error);
  } else {
    return fail(2, "no password: give --password-fd N or --password-file F");
  }

  // The key file the settings name, and the password that must open it.
  const SettingsLocation where = SettingsLocation::of_program();
  Settings settings = Settings::defaults(folder);
  {
    QuietUi quiet;
    set_ui_messages(&quiet);
    load_settings(settings, where, SettingsPasswordHooks{});
    set_ui_messages(nullptr);
  }
  const auto bytes = read_file_bounded(settings.key_file, 1 << 16);
  if (!bytes) return fail(2, "cannot read the key file " + settings.key_file.string() + " (olm-node keygen makes one)");
  const std::optional<KeyPair> key = parse_key_file(bytes->data(), bytes->size());
  if (!key) return fail(2, "the key file " + settings.key_file.string() + " is not a key file");
  BigNum x;
  const bool opens = open_private(x, key->priv, reinterpret_cast<const uint8_t*>(password.data()), password.size());
  wipe(x);
  if (!opens) return fail(2, "the password does not open the key file " + settings.key_file.string());
  front_.set_password(std::move(password));

  if (!cl_.accept_files.empty() && !std::filesystem::is_directory(cl_.accept_files))
    return fail(2, "--accept-files: " + cl_.accept_files + " is not a folder");

  // A test peer: calls are answered with the file as microphone; what they hear can be recorded.
  if (!cl_.answer_calls.empty()) {
    WavDeviceConfig sound;
    auto samples = load_wav_mono(cl_.answer_calls, 96000);
    if (!samples || samples->empty()) return fail(2, "--answer-calls: " + cl_.answer_calls + " is not a 16-bit PCM WAV file");
    sound.microphone = std::move(*samples);
    sound.loop_microphone = true;
    if (!cl_.record_calls.empty()) {
      if (!std::filesystem::is_directory(cl_.record_calls))
        return fail(2, "--record-calls: " + cl_.record_calls + " is not a folder");
      sound.speaker_path = (std::filesystem::path(cl_.record_calls) / "last-call.wav").string();
    }
    sound_ = std::make_unique<WavBackend>(std::move(sound));
  }

  // A port in use ends here with one line, before anything starts.
  const uint16_t port = cl_.port.value_or(settings.local_port);
  if (port != 0) {
    auto probe = posix_socket_factory().create();
    if (!probe || !probe->bind(port)) return fail(2, "cannot use UDP port " + std::to_string(port) + ": it is in use");
  }

  TelephoneOptions o;
  o.location = where;
  o.observer = &front_;
  o.log_observer = &front_;
  o.secrets = &secrets_;
  if (!cl_.dns.empty()) {
    dns_ = std::make_unique<CaresResolver>(cl_.dns, 500, 1);
    o.dns = dns_.get();
  }
  o.local_port = cl_.port;
  o.call_events = &front_;
  o.audio = sound_.get();
  o.session_events = &front_;
  // Offered files: received into --accept-files (from contacts, or from anyone when asked);
  // without it every offer is refused, since nobody could answer one.
  const NodeCommandLine& cl = cl_;
  o.offer_rules = [&cl](const Settings&) {
    return cl.accept_files.empty() ? OfferRules{false, false, {}}
                                   : OfferRules{cl.accept_from_anyone, true, std::filesystem::path(cl.accept_files)};
  };
  // A long-running node maps its port as the settings say (no desktop autostart, firewall or sleep
  // lock); the short-lived commands leave the router alone.
  if (cl_.command == "run") o.environment = &environment_;
  o.socket_receive_buffer = 4 << 20;  // a bootstrap node takes bursts of newcomers
  set_ui_messages(&front_);
  telephone_ = std::make_unique<Telephone>(o);
  if (!telephone_->start()) return fail(2, "cannot start: no memory for the secure area");
  if (!telephone_->node().receiving()) {
    const auto errors = front_.errors();
    const uint16_t port = cl_.port.value_or(telephone_->settings().local_port);
    close();
    return fail(2, "cannot use UDP port " + std::to_string(port) + (errors.empty() ? "" : ": " + errors.front()));
  }
  for (const std::string& b : cl_.bootstrap) {
    PeerAddress node;
    parse_endpoint(b, node.ip, node.port);
    telephone_->add_node(node);
  }
  telephone_->bootstrap();
  return 0;
}

void block_stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

WaitEnd wait_until(const std::function<bool()>& done, long milliseconds) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    if (done && done()) return WaitEnd::done;
    if (milliseconds > 0 && std::chrono::steady_clock::now() >= end) return WaitEnd::timeout;
    timespec wait{0, 5 * 1000 * 1000};
    if (sigtimedwait(&set, nullptr, &wait) > 0) return WaitEnd::signal;
  }
}

}  // namespace olm
