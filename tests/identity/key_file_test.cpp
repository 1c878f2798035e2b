/*
 * Checks writing, loading and parsing of the key file. A written file has kKeyFileBytes and mode
 * 0600, and its length words and salt sit at fixed little-endian offsets. load_key_file refuses
 * bad lengths or short files with one format warning and leaves the passed KeyPair as it was. It
 * names a missing path in its message, and it loads a record that fails its check but warns. A
 * Recorder registered as UiMessages in SetUp captures each message.
 */
#include "identity/key_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "crypto/prime_table.h"
#include "base/byte_order.h"
#include "platform/ui_messages.h"

namespace olm {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

class Recorder : public UiMessages {
 public:
  // Joins caption, text and icon number with '|' so that a whole message compares as one string.
  void show_message(const std::string& caption, const std::string& text, MessageIcon icon) override {
    shown.push_back(caption + "|" + text + "|" + std::to_string(int(icon)));
  }
  std::vector<std::string> shown;
};

const std::string kFormatMessage =
    "Warning|Wrong key file format\nDefine correct key file in settings menu|" + std::to_string(int(MessageIcon::warning));

void write_raw(const fs::path& path, const Bytes& data) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// Two pairs count as the same only when their serialized key-file bytes (record and protected
// private part) and their loaded flags all match.
bool same_key(const KeyPair& a, const KeyPair& b) {
  uint8_t wa[kKeyFileBytes], wb[kKeyFileBytes];
  key_file_bytes(wa, a.record, a.priv);
  key_file_bytes(wb, b.record, b.priv);
  return std::memcmp(wa, wb, kKeyFileBytes) == 0 && a.loaded == b.loaded;
}

class KeyFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key_ = new KeyPair;
    const uint8_t info[] = {'K', 0, 'e', 0, 'y', 0};
    BigNum x{};
    ASSERT_TRUE(generate_key(key_->record, x, pick_prime(), info, sizeof info));
    protect_private(key_->priv, x, reinterpret_cast<const uint8_t*>("pw"), 2);
    wipe(x);
    key_->loaded = true;
  }
  static void TearDownTestSuite() { delete key_; }

  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("olm-keyfile-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    set_ui_messages(&ui_);
  }
  void TearDown() override {
    set_ui_messages(nullptr);
    fs::remove_all(dir_);
  }

  // Serializes the suite's key in memory, giving bytes the tests alter or truncate before writing
  // them out.
  Bytes good_bytes() {
    Bytes b(kKeyFileBytes);
    key_file_bytes(b.data(), key_->record, key_->priv);
    return b;
  }

  static KeyPair* key_;
  fs::path dir_;
  Recorder ui_;
};
KeyPair* KeyFileTest::key_;

TEST_F(KeyFileTest, WrittenFileLoadsBackPrivately) {
  const fs::path path = dir_ / "olm.key";
  ASSERT_TRUE(write_key_file(path, key_->record, key_->priv));
  EXPECT_EQ(fs::file_size(path), kKeyFileBytes);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const Bytes b = good_bytes();
  // Length-prefixed fields: 4 + 2016 = 2020 holds the 512 length. 2024 + 512 = 2536 holds the
  // check word. 2540 holds the 32 for the salt, whose bytes run from 2544 to 2576.
  EXPECT_EQ(load_le32(b.data()), 2016u);
  EXPECT_EQ(load_le32(b.data() + 2020), 512u);
  EXPECT_EQ(load_le32(b.data() + 2536), key_->priv.check);
  EXPECT_EQ(load_le32(b.data() + 2540), 32u);
  EXPECT_EQ(std::memcmp(b.data() + 2544, key_->priv.salt.data(), 32), 0);

  KeyPair loaded;
  ASSERT_TRUE(load_key_file(path, loaded));
  EXPECT_TRUE(same_key(loaded, *key_));
  EXPECT_TRUE(ui_.shown.empty());

  // Bytes after the 2576th are ignored.
  Bytes longer = b;
  longer.resize(kKeyFileBytes + 100, 0xEE);
  write_raw(path, longer);
  KeyPair again;
  ASSERT_TRUE(load_key_file(path, again));
  EXPECT_TRUE(same_key(again, *key_));
}

TEST_F(KeyFileTest, DamagedFilesAreRefusedAndTheKeyKept) {
  const struct {
    const char* what;
    size_t offset;  // a little-endian word to overwrite, or SIZE_MAX
    uint32_t value;
    size_t length;
  } cases[] = {
      {"first length 2015", 0, 2015, kKeyFileBytes},
      {"second length 511", 2020, 511, kKeyFileBytes},
      {"second length 513", 2020, 513, kKeyFileBytes},
      {"third length 31", 2540, 31, kKeyFileBytes},
      {"third length huge", 2540, 0xFFFFFFFF, kKeyFileBytes},
      {"short by one", SIZE_MAX, 0, kKeyFileBytes - 1},
      {"lengths only", SIZE_MAX, 0, 4},
      {"empty", SIZE_MAX, 0, 0},
  };
  const fs::path path = dir_ / "damaged.key";
  for (const auto& c : cases) {
    Bytes b = good_bytes();
    // Each case either rewrites one length word or only truncates, and every case must give
    // exactly one format warning.
    if (c.offset != SIZE_MAX) store_le32(b.data() + c.offset, c.value);
    b.resize(c.length);
    write_raw(path, b);
    ui_.shown.clear();
    // kept starts as a full copy of the key, so a refused load is seen to leave it unchanged
    // rather than cleared.
    KeyPair kept = *key_;
    EXPECT_FALSE(load_key_file(path, kept)) << c.what;
    EXPECT_TRUE(same_key(kept, *key_)) << c.what;
    EXPECT_EQ(ui_.shown, std::vector<std::string>{kFormatMessage}) << c.what;
  }
}

TEST_F(KeyFileTest, MissingFilesAreNamedInTheMessage) {
  // An absent file, an empty path and a directory all fail the same way, with the message naming
  // the path as given.
  for (const fs::path& path : {dir_ / "absent.key", fs::path(), dir_}) {
    ui_.shown.clear();
    KeyPair kept;
    EXPECT_FALSE(load_key_file(path, kept)) << path;
    EXPECT_FALSE(kept.loaded);
    ASSERT_EQ(ui_.shown.size(), 1u);
    EXPECT_EQ(ui_.shown[0], "Warning|Can't open key file:\n" + path.string() +
                                "\nDefine correct key file in settings menu|" +
                                std::to_string(int(MessageIcon::warning)));
  }
}

TEST_F(KeyFileTest, ABadRecordIsReportedButUsed) {
  Bytes b = good_bytes();
  // This byte lies in the record's fingerprint and, as the last check shows, turns fingerprint[0]
  // into fingerprint[0] ^ 1. The load still succeeds and sets loaded, with only a warning that the
  // certificate looks wrong.
  b[4 + 448 + 3] ^= 1;  // fingerprint
  const fs::path path = dir_ / "odd.key";
  write_raw(path, b);
  KeyPair loaded;
  ASSERT_TRUE(load_key_file(path, loaded));
  EXPECT_TRUE(loaded.loaded);
  EXPECT_EQ(ui_.shown,
            std::vector<std::string>{"Warning|Certificate doesn't look OK|" + std::to_string(int(MessageIcon::warning))});
  EXPECT_EQ(parse_key_file(b.data(), b.size())->record.fingerprint[0], key_->record.fingerprint[0] ^ 1u);
  // Null data is refused even when the length is right.
  EXPECT_FALSE(parse_key_file(nullptr, kKeyFileBytes));
}

}  // namespace
}  // namespace olm
