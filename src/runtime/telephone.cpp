/*
 * Builds and tears down the telephone. start creates the secure area, password store, settings,
 * log and key, then the network engines in dependency order, and wires them through nested adapter
 * classes that read the Telephone's own fields. shutdown first releases waiting prompts, then
 * undoes this in roughly reverse order. Most commands check running_ first and forward to the
 * node, table, router, sessions or transfer engine. Settings are guarded by settings_lock_ and
 * audio devices by audio_lock_, and slow environment calls go to the system task queue.
 */
#include "runtime/telephone.h"

#include <algorithm>
#include <cstring>

#include "crypto/random_pool.h"
#include "identity/file_signature.h"
#include "identity/key_file.h"
#include "identity/key_generation.h"
#include "identity/key_pair.h"
#include "identity/password_store.h"
#include "identity/secure_state.h"
#include "net/bootstrap.h"
#include "net/dns_resolver.h"
#include "net/net_events.h"
#include "net/node_cache.h"
#include "net/node_credentials.h"
#include "net/node_table.h"
#include "net/table_udp_link.h"
#include "net/udp_node.h"
#include "netenv/network_environment.h"
#include "netenv/resume_watcher.h"
#include "platform/log.h"
#include "platform/ui_messages.h"
#include "runtime/contact_signer.h"
#include "store/stored_lists.h"
#include "transfer/offer_policy.h"
#include "transfer/transfer_engine.h"
#include "transfer/transfer_events.h"
#include "voice/audio_backend.h"
#include "voice/call_router.h"
#include "voice/call_session.h"
#include "voice/call_sessions.h"

namespace olm {

namespace {

constexpr uint32_t kLoopbackAddress = 0x7F000001;

// Reads the info bytes as little-endian UTF-16 pairs; an odd trailing byte is dropped because the
// count is info_size()/2. For bytes 41 00 42 00 the name is u"AB".
std::u16string user_name_of(const KeyRecord& record) {
  std::u16string name;
  const size_t n = record.info_size() / 2;
  for (size_t i = 0; i < n; ++i) name.push_back(char16_t(record.info[2 * i] | (record.info[2 * i + 1] << 8)));
  return name;
}

// Copies the record's fingerprint into the id's words in order.
NodeId id_of(const KeyRecord& record) {
  NodeId id;
  std::copy(std::begin(record.fingerprint), std::end(record.fingerprint), id.w.begin());
  return id;
}

// Any nonzero logging_enabled turns logging on.
LogFileSettings log_settings_of(const Settings& s) { return LogFileSettings{s.logging_enabled != 0, s.log_file}; }

// The log is the process's: the first telephone to start creates it, the last to shut down destroys
// it (tests run several telephones in one process).
std::mutex log_users_lock;
int log_users = 0;

// Only the call that takes the count from 0 to 1 creates the log, with that telephone's settings
// and observer; later telephones' log settings are not used here.
void log_acquire(const Settings& s, LogObserver* observer) {
  std::lock_guard g(log_users_lock);
  if (log_users++ == 0) log_create(log_settings_of(s), observer);
}

// Only the release that brings the count back to 0 destroys the log; each successful start's
// acquire is paired with the release at the end of shutdown.
void log_release() {
  std::lock_guard g(log_users_lock);
  if (--log_users == 0) log_destroy();
}

}  // namespace

// The password store's two settings, read from and written to the settings record itself, so the
// "Remember" box of the password dialog and the settings pages always agree.
class Telephone::PasswordLink final : public PasswordSettings {
 public:
  explicit PasswordLink(Telephone& t) : t_(t) {}
  // A negative stored value is read as 0 minutes.
  uint32_t remember_minutes() const override {
    std::lock_guard g(t_.settings_lock_);
    return uint32_t(std::max(0, t_.settings_.remember_minutes));
  }
  bool remember() const override {
    std::lock_guard g(t_.settings_lock_);
    return t_.settings_.remember_password != 0;
  }
  // Writes into the settings record, so the next save_settings keeps the user's Remember choice.
  void set_remember(bool remember) override {
    std::lock_guard g(t_.settings_lock_);
    t_.settings_.remember_password = remember ? 1 : 0;
  }

 private:
  Telephone& t_;
};

// The node's view of the identity: a copy of the key pair and the password store.
class Telephone::Credentials final : public NodeCredentials {
 public:
  explicit Credentials(Telephone& t) : t_(t) {}
  // Fills out with a copy of the installed key; the result tells whether a key is loaded.
  bool key_pair(KeyPair& out) override {
    out = copy_key(t_.secure_->state());
    return out.loaded;
  }
  // Copies the password through a local buffer, cut to capacity, then overwrites that buffer with
  // random bytes so the password does not stay on this stack.
  size_t password(uint8_t* out, size_t capacity) override {
    uint8_t buf[kPasswordBufferBytes];
    size_t n = t_.passwords_->password_get(buf);
    n = std::min(n, capacity);
    std::memcpy(out, buf, n);
    fast_random_bytes(buf, sizeof buf);
    return n;
  }

 private:
  Telephone& t_;
};

// What the node raises, turned into the telephone's own reports.
class Telephone::Events final : public NetEvents {
 public:
  explicit Events(Telephone& t) : t_(t) {}
  // The lookup's result is discarded. The table may already be gone during shutdown, so the call
  // is skipped when it is null.
  void peer_id_found(NodeId id) override {
    PeerAddress ignored;
    if (t_.table_) t_.table_->find_node(id, ignored);  // starts a lookup when it is not known
    if (t_.options_.observer) t_.options_.observer->peer_found(id);
  }
  void close_program() override {
    if (t_.options_.observer) t_.options_.observer->close_requested();
  }

 private:
  Telephone& t_;
};

// The transfer engine's reports: a new offer goes through the program's rule (refused, received at
// once, or shown) before the front end hears of it; the rest passes straight on.
class Telephone::TransferLink final : public TransferEvents {
 public:
  explicit TransferLink(Telephone& t) : t_(t) {}
  // Only incoming offers are judged here. The rules come from the options' hook, or without one
  // from three settings fields, and contact status from the stored lists. Refused offers stop
  // here, and offers that need a window are refused when no front end exists. Outgoing offers and
  // offers the rule accepts pass on unchanged.
  void file_offer(TransferOffer offer) override {
    TransferEvents* front = t_.options_.transfer_events;
    if (offer.incoming) {
      // A copy of the settings, so settings_lock_ is not held while the rule runs.
      const Settings s = t_.settings();
      const OfferRules rules = t_.options_.offer_rules
                                   ? t_.options_.offer_rules(s)
                                   : OfferRules{s.accept_files_from_anyone != 0, s.receive_automatically != 0,
                                                s.download_folder};
      const bool contact = t_.lists_ && t_.lists_->find_contact(offer.peer.id).has_value();
      const OfferAction action = handle_offer(*t_.transfer_, offer, rules, contact);
      if (action == OfferAction::refuse) return;
      if (action == OfferAction::show && !front) {
        t_.transfer_->refuse(offer.id);  // no window could answer it
        return;
      }
    }
    if (front) front->file_offer(offer);
  }
  void transfer_changed(TransferId id) override {
    if (TransferEvents* front = t_.options_.transfer_events) front->transfer_changed(id);
  }
  void transfer_closed(TransferId id) override {
    if (TransferEvents* front = t_.options_.transfer_events) front->transfer_closed(id);
  }
  void downloads_changed() override {
    if (TransferEvents* front = t_.options_.transfer_events) front->downloads_changed();
  }

 private:
  Telephone& t_;
};

// Uses the clock from the options when given, else the steady clock; nothing else is built until
// start.
Telephone::Telephone(TelephoneOptions options)
    : options_(std::move(options)), clock_(options_.clock ? *options_.clock : steady_clock()) {}

Telephone::~Telephone() { shutdown(); }

// Loads into a copy of the current key and installs it only when loading succeeds, so a failed
// load leaves the old key in place.
void Telephone::load_key(const std::filesystem::path& path) {
  KeyPair key = copy_key(secure_->state());
  if (load_key_file(path, key)) install_key(secure_->state(), key);
}

// Returns true at once when already running. The only false return is a failed secure area, which
// leaves running_ false, so shutdown then does nothing.
bool Telephone::start() {
  if (running_) return true;
  TelephoneObserver* obs = options_.observer;
  if (obs) obs->startup_begun();

  // The locked area with the password, the key pair and the signing lock.
  secure_ = SecureArea::create();
  if (!secure_) return false;
  // The password link and store refer back to this telephone and to the secure area's state;
  // shutdown resets them just before the secure area.
  password_link_ = std::make_unique<PasswordLink>(*this);
  // The store's callback asks the front end to close the program.
  passwords_ = std::make_unique<PasswordStore>(secure_->state(), *password_link_, [this] {
    if (options_.observer) options_.observer->close_requested();
  });

  // Settings (a remembered password goes to the password store).
  Settings loaded = Settings::defaults(options_.location.folder);
  SettingsPasswordHooks hooks;
  // A remembered password read with the settings goes into the store with the settings' remember
  // time, a negative time counting as 0.
  hooks.store = [this](const uint8_t* b, size_t n, const Settings& s) {
    passwords_->store(b, n, uint32_t(std::max(0, s.remember_minutes)));
  };
  hooks.secrets = options_.secrets;
  const SettingsLoadResult result = load_settings(loaded, options_.location, hooks);
  {
    std::lock_guard g(settings_lock_);
    settings_ = loaded;
  }
  // Key generation is only reported to the observer; start carries on with whatever key loads.
  if (result.generate_key && obs) obs->key_generation_wanted();
  // The queue exists before anything posts to it; each task gets its own copy of the loaded
  // settings.
  system_tasks_ = std::make_unique<TaskQueue>();
  if (NetworkEnvironment* env = options_.environment)
    system_tasks_->post([env, loaded] { env->apply_loaded_settings(loaded); });

  // The log, then the key file.
  log_acquire(loaded, options_.log_observer);
  load_key(loaded.key_file);
  // The key used below for the node id, the announced name and the contact-list signature check.
  const KeyPair key = copy_key(secure_->state());

  // The distributed table and the node, joined through the link; the node cache records heard nodes.
  const PeerAddress own{id_of(key.record), kLoopbackAddress, options_.local_port.value_or(loaded.local_port)};
  // A resolver is made only when none is given; the cache uses whichever exists.
  if (!options_.dns) own_dns_ = std::make_unique<CaresResolver>();
  lists_ = std::make_unique<StoredLists>();
  cache_ = std::make_unique<NodeCache>(*lists_, options_.dns ? *options_.dns : *own_dns_);
  node_ = std::make_unique<UdpNode>();
  // Construction follows dependencies: lists before the cache, node before the link, link before
  // the table; shutdown resets them table first.
  link_ = std::make_unique<TableUdpLink>(*node_, cache_.get());
  table_ = std::make_unique<NodeTable>(own, user_name_of(key.record), *link_, clock_);
  sessions_ = std::make_unique<CallSessions>();
  router_ = std::make_unique<CallRouter>(options_.call_events, sessions_.get());
  credentials_ = std::make_unique<Credentials>(*this);
  events_ = std::make_unique<Events>(*this);
  transfer_link_ = std::make_unique<TransferLink>(*this);
  TransferOptions to;
  to.sender = node_.get();
  to.clock = &clock_;
  to.events = transfer_link_.get();
  to.lists = lists_.get();
  to.peer_name = [node = node_.get()](const PeerAddress& p) { return node->name(p); };
  to.tick_period = options_.transfer_tick;
  transfer_ = std::make_unique<TransferEngine>(to);
  // The link is attached and the receivers set only once every engine exists, and the node opens
  // after its receivers are in place.
  link_->attach(*table_);
  node_->set_receiver(MSG_CALL, router_.get());
  node_->set_receiver(MSG_TRANSFER, transfer_.get());
  NodeOptions no;
  no.self = own;
  no.events = events_.get();
  no.credentials = credentials_.get();
  no.sockets = options_.sockets;
  no.tick = options_.node_tick;
  no.receive_buffer = options_.socket_receive_buffer;
  node_->open(no);
  // A period of zero or less starts no ticker.
  if (options_.table_tick.count() > 0) table_ticker_.start(options_.table_tick, [this] { table_->tick(); });
  if (options_.transfer_tick.count() > 0) transfer_->start();

  // Contact-list signing runs in the background after every change.
  signer_ = std::make_unique<ContactSigner>([this] {
    std::filesystem::path contacts;
    {
      std::lock_guard g(settings_lock_);
      contacts = settings_.contacts_file;
    }
    const KeyPair own_key = copy_key(secure_->state());
    sign_file_in_turn(contacts, own_key, *passwords_, secure_->state().signing_lock);
  });
  // Every contact-list change requests a signing thread.
  lists_->set_contacts_signer([this] { signer_->request(); });

  // The refresh tick and the password-idle thread.
  if (options_.refresh_tick.count() > 0) refresh_.start(options_.refresh_tick, [this] { refresh_tick(); });
  passwords_->start_idle(options_.password_tick);
  // The audio devices for new calls come from the loaded settings.
  apply_audio(loaded);

  // UPnP (its discovery takes seconds: on the worker), and again after every wake-up.
  if (NetworkEnvironment* env = options_.environment) {
    system_tasks_->post([env, loaded] { env->map_at_startup(loaded); });
    if (options_.watch_resume) {
      // The watcher's callback only queues the work, so a wake-up never waits on UPnP; the
      // settings are read when the task runs, not when the watcher fires.
      resume_ = std::make_unique<ResumeWatcher>([this, env] {
        system_tasks_->post([this, env] { env->map_on_resume(settings()); });
      });
      resume_->start();
    }
  }

  // The node cache, the contact list and its signature, the downloads list, the seed.
  cache_->load(loaded.node_cache_file, table_.get());
  lists_->load_contacts(loaded.contacts_file);
  // A contact list whose signature fails against the own key record loses all its trust marks; the
  // list itself stays loaded.
  if (!verify_file(loaded.contacts_file, key.record)) {
    show_message("Warning", "Wrong user list signature. All authorizations will be ignored", MessageIcon::warning);
    lists_->clear_all_trust();
  }
  lists_->load_downloads(loaded.downloads_file);
  pool_load_and_save_seed(&loaded.seed_file);

  // Each start begins online, whatever status the previous run ended with.
  status_.store(int(UserStatus::online));
  node_->set_away(false);
  // running_ is set only after everything is built, so commands that check it do nothing while
  // start is still wiring the engines.
  running_ = true;
  if (obs) {
    obs->status_changed(UserStatus::online, true);
    obs->startup_finished();
  }
  return true;
}

// The destructor calls this too; running_ makes any second call return at once.
void Telephone::shutdown() {
  if (!running_) return;
  running_ = false;
  // One settings snapshot supplies every file path used below.
  const Settings s = settings();

  // From here on no other thread waits for the front end: prompts and message boxes of other threads
  // return at once, so the threads joined below can always end.
  passwords_->refuse_prompts();
  if (UiMessages* ui = ui_messages()) ui->release_waiting();

  // The sources of new work stop first: the refresh tick, the resume watcher, and the system
  // queue, whose running task finishes while the others are dropped.
  refresh_.stop();
  if (resume_) resume_->stop();
  system_tasks_->stop();
  passwords_->stop_idle();
  // The node cache is saved while the table still exists.
  cache_->save(s.node_cache_file);
  // Every background signature is joined before the final one below, and requests after this start
  // no thread.
  signer_->join_all();
  {
    // A contact list that was never saved has no file to sign: write the (empty) list first, or
    // every exit would warn that the signature cannot be made.
    std::error_code ec;
    if (!std::filesystem::exists(s.contacts_file, ec)) lists_->save_contacts(s.contacts_file);
    const KeyPair own = copy_key(secure_->state());
    // The final signature uses the current key; a failure only warns.
    if (!sign_file_in_turn(s.contacts_file, own, *passwords_, secure_->state().signing_lock))
      show_message("Warning", "Can't create signature for user list", MessageIcon::warning);
  }
  lists_->save_downloads(s.downloads_file);
  pool_load_and_save_seed(&s.seed_file);

  // Calls, then the engines: the table, the node (its threads end), the stored lists.
  for (const auto& slot : router_->calls().snapshot())
    if (slot.window) call_closed(slot.window);
  // Open call windows were closed just above, removing their sessions and joining their threads;
  // the transfer engine and the table tick stop next.
  transfer_->stop();
  table_ticker_.stop();
  table_->stop();
  // Receivers are cleared only after the node has closed, and the link is detached before the
  // table it serves is destroyed.
  node_->close();
  node_->set_receiver(MSG_CALL, nullptr);
  node_->set_receiver(MSG_TRANSFER, nullptr);
  link_->detach();
  // Destruction order: table, link, node, router, sessions, transfer engine and its link, cache,
  // and last the lists that the cache and transfer engine used.
  table_.reset();
  link_.reset();
  node_.reset();
  router_.reset();
  sessions_.reset();
  transfer_.reset();
  transfer_link_.reset();
  cache_.reset();
  lists_.reset();

  // The settings (the password to remember may be asked for on this thread).
  SettingsPasswordHooks hooks;
  // The settings are saved after the engines are gone but while the password store lives, since
  // this hook reads the password from it.
  hooks.get = [this](uint8_t* out) { return passwords_->password_get(out); };
  hooks.secrets = options_.secrets;
  // Uses the live settings rather than s, so a Remember choice made through a prompt during
  // shutdown is saved.
  save_settings(settings(), options_.location, hooks);
  // UPnP mappings are removed directly on this thread, because the system queue has stopped.
  if (options_.environment) options_.environment->unmap_at_shutdown(s);

  // The adapters go after everything that used them; the secure area goes after the password store
  // that uses its state, and the log last.
  events_.reset();
  credentials_.reset();
  signer_.reset();
  passwords_.reset();
  password_link_.reset();
  secure_.reset();
  log_release();
}

// --- Commands ------------------------------------------------------------------------------

void Telephone::bootstrap() {
  if (!running_) return;
  start_bootstrap(*node_, *table_);
}

// Any status other than online marks the node away. node_ is used without a running_ check, so
// this is only reached while running.
void Telephone::set_status(UserStatus s, bool chosen) {
  status_.store(int(s));
  node_->set_away(s != UserStatus::online);
  if (options_.observer) options_.observer->status_changed(s, chosen);
}

void Telephone::go_online() {
  if (running_) set_status(UserStatus::online, true);
}

void Telephone::go_away() {
  if (running_) set_status(UserStatus::away, true);
}

// The query replaces the sessions' own busy check in away_check; an empty function brings that
// check back.
void Telephone::set_call_busy_query(std::function<bool()> query) {
  std::lock_guard g(busy_lock_);
  call_busy_ = std::move(query);
}

void Telephone::refresh_tick() {
  if (options_.observer) options_.observer->refresh();
  away_check();
}

// Moves online to idle_away when idle time reaches the timeout and no call is busy, and idle_away
// back to online once idle time drops below it. A chosen away is never changed, and a timeout of
// zero or less turns the check off. Example: timeout 10 and idle 12 with no call makes the status
// idle_away; idle 0 later makes it online again. Without an idle source, idle counts as 0.
void Telephone::away_check() {
  int timeout;
  {
    std::lock_guard g(settings_lock_);
    timeout = settings_.away_timeout;
  }
  const UserStatus now = status();
  if (timeout <= 0 || now == UserStatus::away) return;
  const uint32_t idle = options_.idle ? options_.idle->idle_minutes() : 0;
  if (now == UserStatus::online && idle >= uint32_t(timeout)) {
    // The query is copied under busy_lock_ and run outside it, so the lock is not held while the
    // query runs.
    std::function<bool()> busy;
    {
      std::lock_guard g(busy_lock_);
      busy = call_busy_;
    }
    if (busy ? busy() : sessions_->any_busy()) return;  // a call in progress keeps the user online
    set_status(UserStatus::idle_away, false);
  } else if (now == UserStatus::idle_away && idle < uint32_t(timeout)) {
    set_status(UserStatus::online, false);
  }
}

// Sends the name to the node as little-endian UTF-16 bytes, u"Ab" becoming 41 00 62 00, and starts
// a table search as well; only the node's answer is returned, and the table's results are read
// later through search_results.
bool Telephone::search_user(const std::u16string& name) {
  if (!running_) return false;
  std::vector<uint8_t> bytes;
  for (char16_t c : name) {
    bytes.push_back(uint8_t(c));
    bytes.push_back(uint8_t(c >> 8));
  }
  PeerAddress found;
  const bool local = node_->search_user(bytes.data(), bytes.size(), found);
  table_->search_name(name);
  return local;
}

// Collects the ids of the table's search records in order, skipping empty ids and duplicates.
std::vector<NodeId> Telephone::search_results() const {
  std::vector<NodeId> out;
  if (!table_) return out;
  for (const auto& rec : table_->search_records())
    if (!rec.value.empty() && std::find(out.begin(), out.end(), rec.value) == out.end()) out.push_back(rec.value);
  return out;
}

// Passes the node to the table as heard, with the cache to record it.
void Telephone::add_node(const PeerAddress& node) {
  if (running_) table_->heard(node, false, cache_.get());
}

bool Telephone::find_node(const NodeId& id, PeerAddress& out) { return running_ && table_->find_node(id, out); }

// Non-contacts are refused unless the settings allow anyone, leaving the result's kind at its
// default. An open window for the same peer id is raised instead of opening a second one. When
// neither node nor table knows the address the result is looking_up. Otherwise a fresh handle gets
// a session with the current audio devices, registered with the sessions first and then with the
// router's call list.
OpenCallResult Telephone::open_call(PeerAddress peer) {
  OpenCallResult r;
  r.peer = peer;
  if (!running_) return r;
  bool allow_anyone;
  {
    std::lock_guard g(settings_lock_);
    allow_anyone = settings_.allow_anyone != 0;
  }
  if (!allow_anyone && !lists_->find_contact(peer.id)) return r;
  for (const auto& slot : router_->calls().snapshot()) {
    if (slot.window && slot.peer.id == peer.id) {
      r.kind = OpenCallResult::Kind::raised;
      r.call = slot.window;
      r.peer = slot.peer;
      return r;
    }
  }
  if (!fill_address(peer)) {
    r.kind = OpenCallResult::Kind::looking_up;
    return r;
  }
  r.kind = OpenCallResult::Kind::opened;
  // Handles come from an atomic counter, so concurrent opens never share one.
  r.call = next_call_.fetch_add(1);
  r.peer = peer;
  AudioDevices devices;
  {
    std::lock_guard g(audio_lock_);
    devices = audio_devices_;
  }
  CallSession::Options co;
  co.tick_period = options_.call_tick;
  sessions_->add(std::make_shared<CallSession>(r.call, peer, *node_, clock_, options_.session_events, devices, co));
  router_->calls().add(r.call, peer);
  return r;
}

// Null after shutdown has reset the sessions.
std::shared_ptr<CallSession> Telephone::call(WindowHandle id) const {
  return sessions_ ? sessions_->find(id) : nullptr;
}

// Looks up microphone and speaker by their stored names among the backend's devices and clamps
// both levels to 0..100: a stored volume of 150 becomes 100 and -5 becomes 0. The result becomes
// the default for new calls and is pushed to every open session.
void Telephone::apply_audio(const Settings& s) {
  AudioDevices d;
  d.backend = options_.audio;
  if (options_.audio) {
    d.capture = find_device(options_.audio->capture_devices(), s.microphone);
    d.playback = find_device(options_.audio->playback_devices(), s.speaker);
  }
  d.volume = unsigned(std::clamp(s.volume, 0, 100));
  d.mic_level = unsigned(std::clamp(s.mic_level, 0, 100));
  {
    std::lock_guard g(audio_lock_);
    audio_devices_ = d;
  }
  if (sessions_)
    for (const auto& session : sessions_->all()) session->set_audio_devices(d);
}

AudioDevices Telephone::audio_devices() const {
  std::lock_guard g(audio_lock_);
  return audio_devices_;
}

void Telephone::set_volume(unsigned position) { set_level(position, &Settings::volume, &AudioDevices::volume); }

void Telephone::set_mic_level(unsigned position) {
  set_level(position, &Settings::mic_level, &AudioDevices::mic_level);
}

// Serves set_volume and set_mic_level through member pointers: the clamped position goes into both
// the settings field and the current devices field, and comparing current with
// &AudioDevices::volume picks the session setter. Example: set_volume(130) stores 100 in both and
// calls set_volume(100) on each session.
void Telephone::set_level(unsigned position, int32_t Settings::*stored, unsigned AudioDevices::*current) {
  position = std::min(position, 100u);
  {
    std::lock_guard g(settings_lock_);
    settings_.*stored = int32_t(position);
  }
  {
    std::lock_guard g(audio_lock_);
    audio_devices_.*current = position;
  }
  if (!sessions_) return;
  for (const auto& session : sessions_->all()) {
    if (current == &AudioDevices::volume) {
      session->set_volume(position);
    } else {
      session->set_mic_level(position);
    }
  }
}

// A peer without an id keeps the address it came with. Otherwise the node's full address is tried
// before the table; only ip and port are overwritten, and false means neither knows the id.
bool Telephone::fill_address(PeerAddress& peer) {
  if (peer.id.empty()) return true;
  PeerAddress known;
  if (!node_->full_address(peer.id, known) && !table_->find_node(peer.id, known)) return false;
  peer.ip = known.ip;
  peer.port = known.port;
  return true;
}

// nullopt when stopped or when the address is unknown; otherwise the engine's result.
std::optional<uint64_t> Telephone::send_file(PeerAddress peer, const std::filesystem::path& path) {
  if (!running_ || !fill_address(peer)) return std::nullopt;
  return transfer_->send_file(peer, path);
}

// Null router or sessions are skipped, as after shutdown's resets. Destroying the session here,
// when this holds the last reference, joins its threads on the caller's thread.
void Telephone::call_closed(WindowHandle call) {
  if (router_) router_->calls().remove(call);
  std::shared_ptr<CallSession> ended = sessions_ ? sessions_->remove(call) : nullptr;
  ended.reset();  // joins the session's threads
}

// --- Settings and keys -----------------------------------------------------------------------

Settings Telephone::settings() const {
  std::lock_guard g(settings_lock_);
  return settings_;
}

// The new record is stored before anything acts on it, and old is kept for comparison; when
// stopped, only the record changes. The key is reloaded and peers rekeyed only for a new key file
// path, the log reopens only when its switch or path changes, and the cache reloads only for a new
// cache path. Audio is always reapplied, and the UPnP change and the confirmed settings run in
// that order on the system queue.
void Telephone::apply_settings(const Settings& fresh) {
  const Settings old = settings();
  {
    std::lock_guard g(settings_lock_);
    settings_ = fresh;
  }
  if (!running_) return;
  if (NetworkEnvironment* env = options_.environment)
    system_tasks_->post([env, old, fresh] { env->apply_upnp_change(old, fresh); });
  if (fresh.key_file != old.key_file) {
    load_key(fresh.key_file);
    node_->rekey_all();
  }
  if (fresh.logging_enabled != old.logging_enabled || fresh.log_file != old.log_file)
    log_reopen(log_settings_of(fresh));
  if (fresh.node_cache_file != old.node_cache_file) cache_->load(fresh.node_cache_file, table_.get());
  apply_audio(fresh);
  if (NetworkEnvironment* env = options_.environment)
    system_tasks_->post([env, fresh] { env->apply_confirmed_settings(fresh); });
}

// Without a network environment the external address is the loopback address.
uint32_t Telephone::external_address() const {
  return options_.environment ? options_.environment->external_address() : kLoopbackAddress;
}

// The queue is kept after shutdown, and its stopped flag ends the wait at once.
void Telephone::wait_for_system_tasks() {
  if (system_tasks_) system_tasks_->drain();
}

// Builds the key dialog input from the strings and the current key file and lets
// change_key_password work on a copy of the key. The input's copies of the strings are zeroed and
// the fresh buffer randomized whatever the outcome. On success the copy is installed, a nonempty
// fresh password replaces the stored one, and peers and the table get the new record and name.
bool Telephone::change_password(const std::string& old_password, const std::string& password,
                                const std::string& confirmation, bool show_symbols,
                                const std::u16string& user_info) {
  if (!running_) return false;
  KeyDialogInput input;
  input.old_password = old_password;
  input.password = password;
  input.confirmation = confirmation;
  input.show_symbols = show_symbols;
  input.user_info = user_info;
  input.key_file = settings().key_file;
  KeyPair key = copy_key(secure_->state());
  uint8_t fresh[kPasswordBufferBytes];
  size_t length = 0;
  const bool changed = change_key_password(input, key, fresh, length);
  input.password.assign(input.password.size(), '\0');
  input.confirmation.assign(input.confirmation.size(), '\0');
  input.old_password.assign(input.old_password.size(), '\0');
  if (changed) {
    install_key(secure_->state(), key);
    if (length > 0) passwords_->replace(fresh, length);
    node_->rekey_all();  // peers learn the new record with the next handshake
    table_->set_user_name(user_name_of(key.record));  // and the network the new name
  }
  fast_random_bytes(fresh, sizeof fresh);
  return changed;
}

// An empty key pair before start or after shutdown.
KeyPair Telephone::own_key() const { return secure_ ? copy_key(secure_->state()) : KeyPair{}; }

// The own address as the node reports it, with the loopback IP; empty once the node is gone.
PeerAddress Telephone::own_address() const {
  if (!node_) return {};
  return PeerAddress{node_->own_id(), kLoopbackAddress, node_->local_port()};
}

// Saves and signs on the caller's thread, using the current contacts path.
bool Telephone::save_contacts() {
  if (!running_) return false;
  return lists_->save_and_sign(settings().contacts_file);
}

}  // namespace olm
