// Crash safety of every file the program saves: a child process that saves a file over and over
// is killed (SIGKILL) at random moments; afterwards the file holds the old or the new content,
// whole, never a torn or empty file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <random>

#include "crypto/random_pool.h"
#include "crypto/signature.h"
#include "identity/file_signature.h"
#include "identity/key_file.h"
#include "identity/password_source.h"
#include "support/key_pairs.h"
#include "net/dns_resolver.h"
#include "net/node_cache.h"
#include "platform/atomic_file.h"
#include "store/settings.h"
#include "store/stored_lists.h"
#include "support/temp_folder.h"

namespace olm {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes read_all(const std::filesystem::path& p) {
  auto b = read_file_bounded(p, 1 << 20);
  return b ? *b : Bytes{};
}

struct Kind {
  const char* name;
  std::filesystem::path file;
  std::function<void()> save_old, save_new;
  // A whole file written by save_new, when its bytes cannot be known in advance.
  std::function<bool(const Bytes&)> whole_new;
  unsigned max_delay_us = 20000;  // kills land within this time after the child starts
  int rounds = 10;
};

// Saves `kind` in a child that is killed after `delay_us`; returns the file's bytes afterwards.
Bytes kill_while_saving(const Kind& kind, unsigned delay_us) {
  const pid_t child = ::fork();
  if (child == 0) {
    for (;;) {
      kind.save_new();
      kind.save_old();
    }
  }
  ::usleep(delay_us);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  return read_all(kind.file);
}

void expect_whole_after_kills(const Kind& kind) {
  const int rounds = kind.rounds;
  SCOPED_TRACE(kind.name);
  kind.save_new();
  const Bytes fresh = read_all(kind.file);
  kind.save_old();
  const Bytes old = read_all(kind.file);
  ASSERT_FALSE(old.empty());
  std::mt19937 rng(7);
  int saw_new = 0;
  for (int i = 0; i < rounds; ++i) {
    const Bytes now = kill_while_saving(kind, kind.max_delay_us / 20 + rng() % kind.max_delay_us);
    const bool is_new = kind.whole_new ? kind.whole_new(now) : now == fresh;
    EXPECT_TRUE(now == old || is_new) << "round " << i << ": " << now.size() << " bytes";
    saw_new += is_new && now != old;
    if (now != old) kind.save_old();  // start every round from the old content
  }
  std::printf("%s: %d of %d kills left the new content\n", kind.name, saw_new, rounds);
  std::fflush(stdout);
}

struct FixedPassword : PasswordSource {
  size_t password_get(uint8_t* dst) override {
    std::memcpy(dst, test::kTestPassword, sizeof test::kTestPassword - 1);
    return sizeof test::kTestPassword - 1;
  }
};

struct NoDns : DnsResolver {
  std::optional<uint32_t> resolve_a(std::string_view) override { return std::nullopt; }
};

PeerAddress peer(uint32_t n) {
  PeerAddress a;
  a.id.w[0] = n;
  a.id.w[7] = ~n;
  a.ip = 0x0A000000u + n;
  a.port = uint16_t(30000 + n);
  return a;
}

class CrashSafetyTest : public ::testing::Test {
 protected:
  test::TempFolder dir;
};

TEST_F(CrashSafetyTest, EveryKindOfSavedFileIsOldOrNewAndWhole) {
  const KeyPair& alice = test::key_pair_for(u"Alice");
  const KeyPair& bob = test::key_pair_for(u"Bob");
  const SettingsLocation where{dir / "olm.set", dir.path()};
  Settings settings_old = Settings::defaults(dir.path()), settings_new = settings_old;
  settings_new.microphone = "USB headset";
  settings_new.key_file = dir / "elsewhere.key";

  // Lists with many records, so that a save takes a while.
  StoredLists lists_old, lists_new;
  for (uint32_t i = 0; i < 300; ++i) {
    lists_old.add_contact(peer(i), u"Contact " + std::u16string(1, char16_t(u'A' + i % 26)), std::nullopt, 0);
    lists_new.add_contact(peer(i + 1000), u"Other", u"Announced", 1);
    lists_old.add_download(peer(i), u"/home/u/file-" + std::u16string(1, char16_t(u'a' + i % 26)), u"U", 1000 + i);
    lists_new.add_download(peer(i), std::nullopt, u"V", 5000 + i);
  }
  NoDns dns;
  StoredLists cache_lists_old, cache_lists_new;
  NodeCache cache_old(cache_lists_old, dns, [] { return 133'000'000'000'000'000ull; });
  NodeCache cache_new(cache_lists_new, dns, [] { return 133'000'000'000'000'000ull; });
  for (uint32_t i = 0; i < 300; ++i) {
    cache_old.record_heard(peer(i));
    cache_new.record_heard(peer(i + 5000));
  }

  const auto contacts = dir / "likes.xml";
  // The signature is made over a small list (signing takes about 0.4 s even so).
  const auto signed_list = dir / "signed.xml";
  {
    StoredLists one;
    one.add_contact(peer(1), u"One", std::nullopt, 1);
    one.save_contacts(signed_list);
  }
  FixedPassword passwords;
  const auto seed = dir / "seed.bin";

  const Kind kinds[] = {
      {"settings", where.file, [&] { save_settings(settings_old, where, {}); },
       [&] { save_settings(settings_new, where, {}); }, {}},
      {"key file", dir / "olm.key", [&] { write_key_file(dir / "olm.key", alice.record, alice.priv); },
       [&] { write_key_file(dir / "olm.key", bob.record, bob.priv); }, {}},
      {"contact list", contacts, [&] { lists_old.save_contacts(contacts); }, [&] { lists_new.save_contacts(contacts); },
       {}},
      // The contact list's signature: a fresh signature differs every time; a whole one verifies.
      {"contact list signature", signature_path(signed_list), [&] { sign_file(signed_list, alice, passwords); },
       [&] { sign_file(signed_list, alice, passwords); },
       [&](const Bytes& b) { return b.size() == kSignatureBytes && verify_file(signed_list, alice.record); },
       1200000, 6},
      {"downloads list", dir / "downloads.xml", [&] { lists_old.save_downloads(dir / "downloads.xml"); },
       [&] { lists_new.save_downloads(dir / "downloads.xml"); }, {}},
      {"node cache", dir / "user.xml", [&] { cache_old.save(dir / "user.xml"); },
       [&] { cache_new.save(dir / "user.xml"); }, {}},
      // The seed file takes fresh random bytes at every save: a whole one has 1024 bytes.
      {"seed file", seed, [&] { pool_load_and_save_seed(&seed); }, [&] { pool_load_and_save_seed(&seed); },
       [](const Bytes& b) { return b.size() == 1024; }, 5000},
  };
  for (const Kind& k : kinds) expect_whole_after_kills(k);
}

}  // namespace
}  // namespace olm
