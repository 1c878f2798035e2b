// Signing a file with the user's own key into a companion file "<path>.sig": 1056 bytes, the
// signer's fingerprint (8 words), r (128 words) and s (128 words), every word little-endian. The
// signed block is the 4096-bit digest of the whole file with its top two bits cleared.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>

namespace olm {

struct KeyPair;
struct KeyRecord;
class PasswordSource;

// "<path>.sig"
std::filesystem::path signature_path(const std::filesystem::path& path);

// Gets the password (none: false), digests the file (a read that comes up short: false), opens the
// private key with the password (wrong: false) and writes the signature file (mode 0600, replaced
// at once). Nothing is written on failure.
bool sign_file(const std::filesystem::path& path, const KeyPair& own, PasswordSource& passwords);

// True only if the file and its signature file can be read, the signature file holds at least
// 1056 bytes, the own record passes its check, the signature's fingerprint is the own key's and
// the signed block equals the file's digest in all 128 words.
bool verify_file(const std::filesystem::path& path, const KeyRecord& own);

// Takes the signing lock, trying again every `retry` while another signing holds it.
std::unique_lock<std::mutex> take_signing_lock(std::mutex& signing_lock,
                                               std::chrono::milliseconds retry = std::chrono::milliseconds(500));

// What a signing thread does: sign_file under the signing lock, taken as above.
bool sign_file_in_turn(const std::filesystem::path& path, const KeyPair& own, PasswordSource& passwords,
                       std::mutex& signing_lock, std::chrono::milliseconds retry = std::chrono::milliseconds(500));

}  // namespace olm
