// The assembled telephone without any window: the start-up sequence and the shutdown sequence in
// their order, the user's status, the commands the windows call, and the one-second refresh tick.
// The desktop shell and the headless peer are thin programs over this; tests drive it directly.
//
// Threads: start() and shutdown() run on the front end's thread (the GUI thread in the shell); the
// commands may be called from that thread while the telephone runs. Everything the core reports
// goes out posted, through TelephoneObserver, NetEvents' replacement below and CallEvents.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/node_id.h"
#include "base/periodic_thread.h"
#include "runtime/idle_source.h"
#include "runtime/task_queue.h"
#include "runtime/telephone_observer.h"
#include "store/settings.h"
#include "voice/audio_thread.h"
#include "voice/call_events.h"

namespace olm {

class AudioBackend;
class CallRouter;
class CallSession;
class CallSessionEvents;
class CallSessions;
class TransferEngine;
class TransferEvents;
struct OfferRules;
class NetworkEnvironment;
class ResumeWatcher;
class ContactSigner;
class DnsResolver;
class LogObserver;
class NodeCache;
class NodeTable;
class PasswordStore;
class SecretStore;
class SecureArea;
class SocketFactory;
class StoredLists;
class TableUdpLink;
class UdpNode;
struct KeyPair;

struct TelephoneOptions {
  SettingsLocation location;               // the settings file and the folder of the default paths
  TelephoneObserver* observer = nullptr;   // none: nothing is told
  CallEvents* call_events = nullptr;       // open call / connection request / bound; none: dropped
  CallSessionEvents* session_events = nullptr;  // what each call tells its window
  AudioBackend* audio = nullptr;           // the sound devices; none: calls run without sound
  std::chrono::milliseconds call_tick{1000};  // each call's tick; zero: the caller ticks
  LogObserver* log_observer = nullptr;     // the log window
  SecretStore* secrets = nullptr;          // where a remembered password is kept
  SocketFactory* sockets = nullptr;        // null: POSIX sockets
  DnsResolver* dns = nullptr;              // null: c-ares with the system's servers
  Clock* clock = nullptr;                  // null: the steady clock
  IdleSource* idle = nullptr;              // null: the user is never idle
  // A periodic worker's period; zero: no worker, the caller ticks (tests).
  std::chrono::milliseconds node_tick{100};
  std::chrono::milliseconds table_tick{1000};
  std::chrono::milliseconds refresh_tick{1000};
  std::chrono::milliseconds password_tick{std::chrono::minutes(1)};
  int socket_receive_buffer = 0;  // bytes; 0 keeps the system's default (a bootstrap node sets more)
  std::optional<uint16_t> local_port;  // overrides the settings' port for this run (not saved)
  // UPnP, firewall, autostart and sleep prevention; null: the telephone leaves the system alone
  // (tests). Its slow calls run on the telephone's own worker, never on the caller's thread.
  NetworkEnvironment* environment = nullptr;
  bool watch_resume = false;  // map the port again after the machine wakes (logind on the system bus)
  // The transfer windows; none: an offer that would be shown is refused (nobody could answer it).
  TransferEvents* transfer_events = nullptr;
  std::chrono::milliseconds transfer_tick{50};
  // What is done with incoming offers; none: from the settings (AcceptFileTransfer, AutoReceiveFiles,
  // FileTransferPath).
  std::function<OfferRules(const Settings&)> offer_rules;
};

// What opening a call for a peer came to.
struct OpenCallResult {
  enum class Kind { opened, raised, refused, looking_up } kind = Kind::refused;
  WindowHandle call = 0;  // opened: the new call's id; raised: the existing call's id
  PeerAddress peer;       // the peer as the call was opened for it (address filled in)
};

class Telephone {
 public:
  explicit Telephone(TelephoneOptions options);
  ~Telephone();  // shuts down when still running
  Telephone(const Telephone&) = delete;
  Telephone& operator=(const Telephone&) = delete;

  // The start-up sequence. False only when nothing could be started at all (no memory for the
  // secure area); every other failure is reported through the message interface and start-up goes on.
  bool start();
  // The shutdown sequence; idempotent. Any thread waiting for a password prompt or a message box is
  // released first, so shutdown never waits for the front end.
  void shutdown();
  bool running() const { return running_; }

  // --- Commands -----------------------------------------------------------------------------
  // Bootstrap: re-key the node (asking for the password when none is held) and start the table's
  // bootstrap. The front end calls it once as its first command.
  void bootstrap();
  void go_online();
  void go_away();
  UserStatus status() const { return UserStatus(status_.load()); }
  // One refresh tick: the observer's refresh, then the automatic away check. The refresh worker
  // calls it; a caller may too.
  void refresh_tick();
  // "Find User" by name: true when a peer of the node's table matches at once; every peer with a
  // session is asked too (a match arrives through TelephoneObserver::peer_found), and the node
  // table searches the name's publications (found identifiers in search_results()).
  bool search_user(const std::u16string& name);
  std::vector<NodeId> search_results() const;
  // A node to join through, besides the node cache (the headless peer's --bootstrap).
  void add_node(const PeerAddress& node);
  // Find node of the distributed table (a lookup starts when the node is not known).
  bool find_node(const NodeId& id, PeerAddress& out);
  // Opens a call for `peer` as the main window does (AllowAnyone, an existing call is raised, the
  // address is filled in from the peer table or the node table, else a lookup starts). An all-zero
  // identifier opens a call bound later by the first peer that sends call traffic.
  OpenCallResult open_call(PeerAddress peer);
  // Offers a file to a peer, its address filled in as for a call. Empty when the peer's address is
  // not known yet (a lookup starts) or the file cannot be offered (said through a message box).
  std::optional<uint64_t> send_file(PeerAddress peer, const std::filesystem::path& path);
  // The call's session (null when it is not open).
  std::shared_ptr<CallSession> call(WindowHandle id) const;
  // The call is closed: its slot is free again and its session ends (sending nothing).
  void call_closed(WindowHandle call);
  // Replaces the away check's question "is a call in voice?" (by default: any session in voice).
  void set_call_busy_query(std::function<bool()> query);
  // Speaker volume and microphone level positions (0..100) from a call window: every call and the
  // settings saved at exit take them.
  void set_volume(unsigned position);
  void set_mic_level(unsigned position);
  // The sound devices the calls use now (the ring and dial tones play on the same speaker).
  AudioDevices audio_devices() const;

  // The settings as they are now (a copy), and a new record from the settings dialog, applied in
  // order: UPnP, key file, log, node cache, audio, autostart, sleep, firewall.
  Settings settings() const;
  void apply_settings(const Settings& fresh);

  // Key generation and password change for the key dialogs (they run on the caller's thread). A new
  // password replaces the held one; a changed key or user name reaches peers through a re-key.
  bool change_password(const std::string& old_password, const std::string& password,
                       const std::string& confirmation, bool show_symbols, const std::u16string& user_info);

  // --- What the windows read ------------------------------------------------------------------
  UdpNode& node() { return *node_; }
  NodeTable& table() { return *table_; }
  StoredLists& lists() { return *lists_; }
  PasswordStore& passwords() { return *passwords_; }
  CallRouter& calls() { return *router_; }
  TransferEngine& transfers() { return *transfer_; }
  KeyPair own_key() const;
  // The external address a gateway reported (host order), else 127.0.0.1.
  uint32_t external_address() const;
  // Waits until the system tasks queued so far (UPnP, firewall, autostart, sleep) have run.
  void wait_for_system_tasks();
  PeerAddress own_address() const;
  // Saves the contacts file and signs it in the background (every change of the contact list).
  bool save_contacts();

 private:
  class Events;
  class Credentials;
  class PasswordLink;
  class TransferLink;

  void away_check();
  void set_status(UserStatus s, bool chosen);
  void load_key(const std::filesystem::path& path);
  // The audio settings step: device names to device numbers, volume and level.
  void apply_audio(const Settings& s);
  // A volume or level position into the settings, the devices of later calls and every call now.
  void set_level(unsigned position, int32_t Settings::*stored, unsigned AudioDevices::*current);
  // The peer's current address from the peer table or the node table; false (a lookup started)
  // when neither knows it. An empty identifier is left as it is.
  bool fill_address(PeerAddress& peer);

  TelephoneOptions options_;
  Clock& clock_;
  bool running_ = false;

  mutable std::mutex settings_lock_;  // guards settings_; held alone
  Settings settings_;

  std::unique_ptr<SecureArea> secure_;
  std::unique_ptr<PasswordLink> password_link_;
  std::unique_ptr<PasswordStore> passwords_;
  std::unique_ptr<Credentials> credentials_;
  std::unique_ptr<Events> events_;
  std::unique_ptr<DnsResolver> own_dns_;
  std::unique_ptr<StoredLists> lists_;
  std::unique_ptr<NodeCache> cache_;
  std::unique_ptr<UdpNode> node_;
  std::unique_ptr<TableUdpLink> link_;
  std::unique_ptr<NodeTable> table_;
  std::unique_ptr<CallSessions> sessions_;
  std::unique_ptr<CallRouter> router_;
  std::unique_ptr<TransferLink> transfer_link_;
  std::unique_ptr<TransferEngine> transfer_;
  std::unique_ptr<ContactSigner> signer_;

  std::atomic<int> status_{0};
  mutable std::mutex audio_lock_;  // guards audio_devices_; held alone
  AudioDevices audio_devices_;
  std::mutex busy_lock_;  // guards call_busy_
  std::function<bool()> call_busy_;
  std::atomic<uintptr_t> next_call_{1};
  std::unique_ptr<TaskQueue> system_tasks_;
  std::unique_ptr<ResumeWatcher> resume_;
  PeriodicThread refresh_;
  PeriodicThread table_ticker_;
};

}  // namespace olm
