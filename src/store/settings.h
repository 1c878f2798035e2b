// The settings record and its INI file <profile folder>/<program file name>.set.
//
// The remembered password ("Remember password forever") is kept in the system's secret store, not
// in the settings file. The file's "Password"/"Pass" key is still read: a value left there by an
// older file is decoded and handed to the password store, and the next save moves it into the
// secret store and writes "Pass" empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "identity/password_source.h"

namespace olm {

class SecretStore;

// Bounds of the text fields, in UTF-16 code units (longer values are cut).
constexpr size_t kSettingsPathUnits = 259;
constexpr size_t kSettingsDeviceNameUnits = 31;
// Longest "Pass" value read, in characters.
constexpr size_t kSettingsPassChars = 265;
// Capacity of the password store; a longer remembered password is not handed over.
// Name of the remembered password in the secret store.
inline constexpr std::string_view kRememberedPasswordSecret = "remembered-password";

struct Settings {
  // Section "Files".
  std::filesystem::path key_file;         // "Key", default <folder>/olm.key
  std::filesystem::path node_cache_file;  // "Users", default <folder>/user.xml
  std::filesystem::path log_file;         // "Log", default <folder>/log.txt
  std::filesystem::path contacts_file;    // "Likes", default <folder>/likes.xml
  std::filesystem::path download_folder;  // "FileTransferPath", default <folder>
  std::filesystem::path downloads_file;   // "Downloads", default <folder>/downloads.xml
  std::filesystem::path seed_file;        // "Seed", default <folder>/seed.bin
  // Section "Audio" (device names as the sound backend reports them, UTF-8).
  std::string microphone = "default";  // "Microphone"
  std::string speaker = "default";     // "Speaker"
  // Section "Password".
  int32_t remember_password = 0;  // "Remember"
  int32_t remember_minutes = 0;   // "Time"; 0 = never forget
  // Section "Network".
  uint16_t local_port = 31265;       // "LocalPort"
  uint16_t remote_port = 31265;      // "RemotePort"
  int32_t upnp_enabled = 1;          // "EnableUPnP"
  int32_t cancel_upnp_on_exit = 1;   // "CancelUPnPonExit"
  // Section "Files".
  int32_t logging_enabled = 0;        // "EnableLog"
  int32_t receive_automatically = 0;  // "AutoReceiveFiles"
  // Section "Privacy".
  int32_t allow_anyone = 1;               // "AllowAnyone"
  int32_t allow_connection_requests = 1;  // "AllowConnectionRequest"
  int32_t accept_files_from_anyone = 1;   // "AcceptFileTransfer"
  // Section "System".
  int32_t autostart = 0;      // "Autostart"
  int32_t prevent_sleep = 0;  // "PreventSleep"
  int32_t open_firewall = 0;  // "OpenFirewall"
  // Section "Audio".
  int32_t volume = 66;     // "Volume"
  int32_t mic_level = 66;  // "MicLevel"
  // Section "Privacy".
  int32_t away_timeout = 15;  // "AwayTimeout"; minutes, 0 = never

  // Every field at its default, the file paths inside `folder`.
  static Settings defaults(const std::filesystem::path& folder);

  friend bool operator==(const Settings&, const Settings&) = default;
};

// Where the settings live: the file and the folder the default paths point into.
struct SettingsLocation {
  std::filesystem::path file;
  std::filesystem::path folder;

  // The program's own: settings_file_path() and profile_folder().
  static SettingsLocation of_program();
};

// The password store as the settings see it, and the secret store.
struct SettingsPasswordHooks {
  // Takes a remembered password (bytes, count <= kPasswordBufferBytes) to hold for the run; the
  // record passed is the one being loaded (its remember minutes already 0).
  std::function<void(const uint8_t*, size_t, const Settings&)> store;
  // Copies the held password (asking the user if none is held) into a buffer of
  // kPasswordBufferBytes bytes and returns its length; 0 when there is none.
  std::function<size_t(uint8_t*)> get;
  // Where a remembered password is kept between runs; without one it is not remembered.
  SecretStore* secrets = nullptr;
};

struct SettingsLoadResult {
  bool file_found = false;
  // The file was missing and the user answered Yes to generating a key file now.
  bool generate_key = false;
};

// Fills `settings` from the file; a missing file asks (through the installed UiMessages) whether
// to generate a key file and leaves every field at its default. A remembered password goes to
// hooks.store. The system-facing effects of the loaded values (autostart, sleep, firewall) are
// left to the caller.
SettingsLoadResult load_settings(Settings& settings, const SettingsLocation& where,
                                 const SettingsPasswordHooks& hooks);

// Writes every key in order, replacing each value in place; "Pass" is written empty and, when
// "Remember" is set, the held password goes to the secret store (otherwise it is erased there).
// False when the file could not be written.
bool save_settings(const Settings& settings, const SettingsLocation& where, const SettingsPasswordHooks& hooks);

// The "Pass" scrambling: for i = 0..n-1, "%02X" of b[n-1-i] ^ ((17*i) mod 256).
std::string encode_remembered_password(const uint8_t* bytes, size_t count);
// The reverse: n = characters / 2; pair k read as hexadecimal (up to its first non-hexadecimal
// character) gives b[n-1-k] = v ^ ((17*k) mod 256). Returns n; the bytes are written only when
// n <= capacity.
size_t decode_remembered_password(std::string_view text, uint8_t* out, size_t capacity);

}  // namespace olm
