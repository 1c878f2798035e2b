/*
 * Reads and writes the Settings record as an INI file. Every field starts from Settings::defaults,
 * so a missing key or file keeps the default. Loading can ask through UiMessages about key
 * generation when the file is absent, then reads each key; a remembered password comes from the
 * file's scrambled Pass value or from the secret store and goes to hooks.store. Saving reloads the
 * file, overwrites each key, keeps or erases the held password in the secret store and blanks
 * Pass.
 */
#include "store/settings.h"

#include <system_error>

#include "crypto/random_pool.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/ui_messages.h"
#include "store/secret_store.h"

namespace olm {

namespace {

// Room for the longest "Pass" value: kSettingsPassChars / 2 bytes.
constexpr size_t kPassBuffer = kSettingsPassChars / 2 + 1;

// Overwrites all N bytes, not only the part a caller filled.
template <size_t N>
void wipe(uint8_t (&buf)[N]) {
  fast_random_bytes(buf, N);
}

void wipe(std::string& s) {
  if (!s.empty()) fast_random_bytes(reinterpret_cast<uint8_t*>(s.data()), s.size());
  s.clear();
}

// Cuts the native path to kSettingsPathUnits UTF-16 units, the same bound that read_path and
// save_settings apply, so an over-long default is already shortened here.
std::filesystem::path bounded_path(const std::filesystem::path& p) {
  return std::filesystem::path(std::string(cut_to_utf16_units(p.native(), kSettingsPathUnits)));
}

std::filesystem::path read_path(const IniFile& ini, std::string_view key, const std::filesystem::path& def) {
  return std::filesystem::path(ini.get_string("Files", key, def.native(), kSettingsPathUnits));
}

// Takes hex digits in either case; -1 makes decode_remembered_password end the current pair early.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The remembered password from the file's "Pass" value, or from the secret store; handed to the
// password store.
void load_remembered_password(const IniFile& ini, Settings& s, const SettingsPasswordHooks& hooks) {
  // The value is capped at 265 characters, so it decodes to at most 132 bytes, which fit in the
  // 133-byte buffer; decode therefore always writes.
  std::string pass = ini.get_string("Password", "Pass", "", kSettingsPassChars);
  uint8_t buf[kPassBuffer];
  size_t n = 0;
  bool found = false;
  if (!pass.empty()) {
    n = decode_remembered_password(pass, buf, sizeof buf);
    // A Pass value counts as found even when it decodes to zero bytes, so remember_minutes is
    // still reset.
    found = true;
  } else if (hooks.secrets) {
    n = hooks.secrets->get(kRememberedPasswordSecret, buf, kPasswordBufferBytes);
    found = n > 0;
  }
  if (found) {
    // Forces "never forget" for any remembered password, overriding the Time key that was read
    // earlier.
    s.remember_minutes = 0;
    // hooks.store gets only lengths from 1 to kPasswordBufferBytes; longer values are dropped, but
    // the reset above still holds.
    if (n > 0 && n <= kPasswordBufferBytes && hooks.store) hooks.store(buf, n, s);
  }
  // Both the stack buffer and the Pass text are overwritten, whichever branch ran.
  wipe(buf);
  wipe(pass);
}

// Keeps the held password in the secret store while "Remember" is set, and forgets it otherwise.
void save_remembered_password(const Settings& s, const SettingsPasswordHooks& hooks) {
  // Without a secret store nothing is kept or erased; save_settings still blanks Pass.
  if (!hooks.secrets) return;
  bool kept = false;
  if (s.remember_password != 0 && hooks.get) {
    uint8_t buf[kPasswordBufferBytes];
    size_t n = hooks.get(buf);
    // kept stays false when Remember is off, when there is no get hook, when get returns 0 or an
    // out-of-range length, or when put fails. Each of these falls through to the erase below, so
    // no older remembered password outlives the setting.
    if (n > 0 && n <= kPasswordBufferBytes) kept = hooks.secrets->put(kRememberedPasswordSecret, buf, n);
    wipe(buf);
  }
  if (!kept) hooks.secrets->erase(kRememberedPasswordSecret);
}

}  // namespace

// Only the file paths depend on folder; every other field keeps its member initializer.
Settings Settings::defaults(const std::filesystem::path& folder) {
  Settings s;
  s.key_file = bounded_path(folder / "olm.key");
  s.node_cache_file = bounded_path(folder / "user.xml");
  s.log_file = bounded_path(folder / "log.txt");
  s.contacts_file = bounded_path(folder / "likes.xml");
  s.download_folder = bounded_path(folder);
  s.downloads_file = bounded_path(folder / "downloads.xml");
  s.seed_file = bounded_path(folder / "seed.bin");
  return s;
}

SettingsLocation SettingsLocation::of_program() { return SettingsLocation{settings_file_path(), profile_folder()}; }

SettingsLoadResult load_settings(Settings& s, const SettingsLocation& where, const SettingsPasswordHooks& hooks) {
  SettingsLoadResult result;
  const Settings d = Settings::defaults(where.folder);
  // Any key absent from the file, or the whole file when it is missing, leaves the default in
  // place.
  s = d;

  std::error_code ec;
  bool exists = std::filesystem::exists(where.file, ec);
  // When exists fails with an error, the file counts as found: no warning is shown and a load is
  // attempted.
  result.file_found = exists || ec;  // a file we may not look at is not reported as missing
  if (!result.file_found) {
    if (UiMessages* ui = ui_messages()) {
      std::string text = "Can't find settings file:\n" + where.file.string() +
                         "\nDefault settings will be used.\nDo you want to generate key file now?";
      result.generate_key = ui->ask_yes_no("Warning", text) == MessageAnswer::yes;
    }
  }

  IniFile ini(fast_random_bytes);
  if (result.file_found) ini.load(where.file);

  s.key_file = read_path(ini, "Key", d.key_file);
  s.node_cache_file = read_path(ini, "Users", d.node_cache_file);
  s.contacts_file = read_path(ini, "Likes", d.contacts_file);
  s.log_file = read_path(ini, "Log", d.log_file);
  s.logging_enabled = ini.get_int("Files", "EnableLog", d.logging_enabled);
  s.download_folder = read_path(ini, "FileTransferPath", d.download_folder);
  s.downloads_file = read_path(ini, "Downloads", d.downloads_file);
  s.seed_file = read_path(ini, "Seed", d.seed_file);
  s.receive_automatically = ini.get_int("Files", "AutoReceiveFiles", d.receive_automatically);

  // Time is read before the remembered password, so that load_remembered_password's reset of
  // remember_minutes to 0 wins over the stored Time.
  s.remember_minutes = ini.get_int("Password", "Time", d.remember_minutes);
  s.remember_password = ini.get_int("Password", "Remember", d.remember_password);
  if (s.remember_password != 0) load_remembered_password(ini, s, hooks);

  // The int is narrowed to 16 bits, so a stored 70000 becomes 4464.
  s.local_port = static_cast<uint16_t>(ini.get_int("Network", "LocalPort", d.local_port));
  s.remote_port = static_cast<uint16_t>(ini.get_int("Network", "RemotePort", d.remote_port));
  s.upnp_enabled = ini.get_int("Network", "EnableUPnP", d.upnp_enabled);
  s.cancel_upnp_on_exit = ini.get_int("Network", "CancelUPnPonExit", d.cancel_upnp_on_exit);

  s.allow_anyone = ini.get_int("Privacy", "AllowAnyone", d.allow_anyone);
  s.allow_connection_requests = ini.get_int("Privacy", "AllowConnectionRequest", d.allow_connection_requests);
  s.accept_files_from_anyone = ini.get_int("Privacy", "AcceptFileTransfer", d.accept_files_from_anyone);
  s.away_timeout = ini.get_int("Privacy", "AwayTimeout", d.away_timeout);

  s.autostart = ini.get_int("System", "Autostart", d.autostart);
  s.prevent_sleep = ini.get_int("System", "PreventSleep", d.prevent_sleep);
  s.open_firewall = ini.get_int("System", "OpenFirewall", d.open_firewall);

  s.microphone = ini.get_string("Audio", "Microphone", d.microphone, kSettingsDeviceNameUnits);
  s.speaker = ini.get_string("Audio", "Speaker", d.speaker, kSettingsDeviceNameUnits);
  s.volume = ini.get_int("Audio", "Volume", d.volume);
  s.mic_level = ini.get_int("Audio", "MicLevel", d.mic_level);
  return result;
}

bool save_settings(const Settings& s, const SettingsLocation& where, const SettingsPasswordHooks& hooks) {
  IniFile ini(fast_random_bytes);
  ini.load(where.file);  // other lines of an existing file are kept

  auto path_value = [](const std::filesystem::path& p) { return cut_to_utf16_units(p.native(), kSettingsPathUnits); };
  ini.set_string("Files", "Key", path_value(s.key_file));
  ini.set_string("Files", "Users", path_value(s.node_cache_file));
  ini.set_string("Files", "Likes", path_value(s.contacts_file));
  ini.set_string("Files", "Log", path_value(s.log_file));
  ini.set_int("Files", "EnableLog", s.logging_enabled);
  ini.set_string("Files", "FileTransferPath", path_value(s.download_folder));
  ini.set_string("Files", "Downloads", path_value(s.downloads_file));
  ini.set_string("Files", "Seed", path_value(s.seed_file));
  ini.set_int("Files", "AutoReceiveFiles", s.receive_automatically);

  ini.set_int("Password", "Time", s.remember_minutes);
  ini.set_int("Password", "Remember", s.remember_password);
  // The secret store is updated before the file is written, so it changes even when the write
  // below fails. With Remember set, hooks.get may ask the user for the password.
  save_remembered_password(s, hooks);
  // Pass is always blanked, so a scrambled value read from an older file is never written back.
  ini.set_string("Password", "Pass", "");

  ini.set_int("Network", "LocalPort", s.local_port);
  ini.set_int("Network", "RemotePort", s.remote_port);
  ini.set_int("Network", "EnableUPnP", s.upnp_enabled);
  ini.set_int("Network", "CancelUPnPonExit", s.cancel_upnp_on_exit);

  ini.set_int("Privacy", "AllowAnyone", s.allow_anyone);
  ini.set_int("Privacy", "AllowConnectionRequest", s.allow_connection_requests);
  ini.set_int("Privacy", "AcceptFileTransfer", s.accept_files_from_anyone);
  ini.set_int("Privacy", "AwayTimeout", s.away_timeout);

  ini.set_int("System", "Autostart", s.autostart);
  ini.set_int("System", "PreventSleep", s.prevent_sleep);
  ini.set_int("System", "OpenFirewall", s.open_firewall);

  ini.set_string("Audio", "Microphone", cut_to_utf16_units(s.microphone, kSettingsDeviceNameUnits));
  ini.set_string("Audio", "Speaker", cut_to_utf16_units(s.speaker, kSettingsDeviceNameUnits));
  ini.set_int("Audio", "Volume", s.volume);
  ini.set_int("Audio", "MicLevel", s.mic_level);

  std::error_code ec;
  std::filesystem::path folder = where.file.parent_path();
  // A missing parent folder is created first, and nothing is written if that fails. An empty
  // parent means a relative file name in the current folder.
  if (!folder.empty() && !std::filesystem::exists(folder, ec) && !ensure_private_folder(folder)) return false;
  return ini.save(where.file);
}

// Worked example with bytes {0x41, 0x42}: i=0 takes 0x42 ^ 0 = 0x42, i=1 takes 0x41 ^ 0x11 = 0x50,
// giving "4250". The mask grows by 17 per position and wraps modulo 256.
std::string encode_remembered_password(const uint8_t* bytes, size_t count) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    uint8_t v = bytes[count - 1 - i] ^ uint8_t((17 * i) & 0xFF);
    out.push_back(kHex[v >> 4]);
    out.push_back(kHex[v & 15]);
  }
  return out;
}

size_t decode_remembered_password(std::string_view text, uint8_t* out, size_t capacity) {
  // An odd trailing character is ignored. When n exceeds capacity or out is null, n is returned
  // with nothing written, so callers must compare the result against their buffer.
  size_t n = text.size() / 2;
  if (n > capacity || !out) return n;
  for (size_t k = 0; k < n; ++k) {
    unsigned v = 0;
    for (size_t j = 0; j < 2; ++j) {
      int h = hex_value(text[2 * k + j]);
      // A non-hex character ends the pair with the digits read so far: "4Z" gives 4, and "Z4"
      // gives 0.
      if (h < 0) break;
      v = v * 16 + unsigned(h);
    }
    // Undoes the order and the mask: "4250" gives out[1] = 0x42 ^ 0 and out[0] = 0x50 ^ 0x11 =
    // 0x41.
    out[n - 1 - k] = uint8_t(v ^ ((17 * k) & 0xFF));
  }
  return n;
}

}  // namespace olm
