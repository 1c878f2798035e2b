/*
 * Checks signing a file and verifying it against a key record. sign_file writes a detached
 * signature at signature_path (the name plus ".sig") of kSignatureBytes with mode 0600, whose
 * first four bytes are the fingerprint's first word, little-endian. verify_file must fail for a
 * changed byte, another key's record, a short, empty or missing signature, or a damaged record.
 * Two key pairs made once per suite are shared by every test, and each test works in its own
 * temporary directory.
 */
#include "identity/file_signature.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "crypto/key_record.h"
#include "crypto/prime_table.h"
#include "crypto/signature.h"
#include "identity/key_pair.h"
#include "identity/password_source.h"

namespace olm {
namespace {

namespace fs = std::filesystem;

class FixedPassword : public PasswordSource {
 public:
  explicit FixedPassword(std::string password) : password_(std::move(password)) {}
  // Counts each call so tests can tell whether, and how often, signing asked for the password; the
  // counter is atomic because one test asks from another thread.
  size_t password_get(uint8_t* dst) override {
    ++calls;
    std::memcpy(dst, password_.data(), password_.size());
    return password_.size();
  }
  std::atomic<int> calls{0};

 private:
  std::string password_;
};

// Builds a loaded key pair whose private exponent exists only in its password-protected form; the
// plain x is wiped once protected.
KeyPair make_key(const char* password) {
  KeyPair key;
  BigNum x{};
  EXPECT_TRUE(generate_key(key.record, x, pick_prime(), nullptr, 0));
  protect_private(key.priv, x, reinterpret_cast<const uint8_t*>(password), std::strlen(password));
  wipe(x);
  key.loaded = true;
  return key;
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class FileSignatureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mine_ = new KeyPair(make_key("mine"));
    theirs_ = new KeyPair(make_key("theirs"));
  }
  static void TearDownTestSuite() {
    delete mine_;
    delete theirs_;
  }
  void SetUp() override {
    // The process id and test name keep each test's directory apart from other tests and other
    // runs, and the directory is emptied first.
    dir_ = fs::temp_directory_path() / ("olm-filesig-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = dir_ / "likes.xml";
    write_text(file_, "<likes><like id=\"1\" trust=\"true\"/></likes>\n");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Created in SetUpTestSuite and deleted in TearDownTestSuite, so every test in the suite signs
  // with the same two keys.
  static KeyPair* mine_;
  static KeyPair* theirs_;
  fs::path dir_, file_;
};
KeyPair* FileSignatureTest::mine_;
KeyPair* FileSignatureTest::theirs_;

TEST_F(FileSignatureTest, SignedFileVerifiesUntilOneByteChanges) {
  FixedPassword password("mine");
  ASSERT_TRUE(sign_file(file_, *mine_, password));
  const fs::path sig = dir_ / "likes.xml.sig";
  EXPECT_EQ(signature_path(file_), sig);
  ASSERT_EQ(fs::file_size(sig), kSignatureBytes);
  struct stat st {};
  ASSERT_EQ(::stat(sig.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The file form: the fingerprint's first word, little-endian.
  std::ifstream in(sig, std::ios::binary);
  uint8_t head[4];
  in.read(reinterpret_cast<char*>(head), 4);
  EXPECT_EQ(head[0], mine_->record.fingerprint[0] & 0xFF);
  EXPECT_EQ(head[3], mine_->record.fingerprint[0] >> 24);

  EXPECT_TRUE(verify_file(file_, mine_->record));
  // Only one letter's case changes. Writing the original text back makes the signature verify
  // again, so verification follows the content rather than the file itself.
  write_text(file_, "<likes><like id=\"1\" trust=\"True\"/></likes>\n");
  EXPECT_FALSE(verify_file(file_, mine_->record));
  write_text(file_, "<likes><like id=\"1\" trust=\"true\"/></likes>\n");
  EXPECT_TRUE(verify_file(file_, mine_->record));
  EXPECT_FALSE(verify_file(file_, theirs_->record));

  // An empty file signs as well.
  write_text(file_, "");
  ASSERT_TRUE(sign_file(file_, *mine_, password));
  EXPECT_TRUE(verify_file(file_, mine_->record));
}

TEST_F(FileSignatureTest, ForeignShortOrMissingSignaturesFail) {
  FixedPassword theirs("theirs");
  ASSERT_TRUE(sign_file(file_, *theirs_, theirs));
  EXPECT_TRUE(verify_file(file_, theirs_->record));
  EXPECT_FALSE(verify_file(file_, mine_->record));

  FixedPassword mine("mine");
  ASSERT_TRUE(sign_file(file_, *mine_, mine));
  const fs::path sig = signature_path(file_);
  // One byte short, then empty, then removed: each must fail to verify.
  fs::resize_file(sig, kSignatureBytes - 1);
  EXPECT_FALSE(verify_file(file_, mine_->record));
  fs::resize_file(sig, 0);
  EXPECT_FALSE(verify_file(file_, mine_->record));
  fs::remove(sig);
  EXPECT_FALSE(verify_file(file_, mine_->record));
  // A missing data file neither verifies nor signs, and the failed signing leaves no .sig behind.
  EXPECT_FALSE(verify_file(dir_ / "absent.xml", mine_->record));
  EXPECT_FALSE(sign_file(dir_ / "absent.xml", *mine_, mine));
  EXPECT_FALSE(fs::exists(dir_ / "absent.xml.sig"));

  // A damaged own record is not trusted to verify anything.
  ASSERT_TRUE(sign_file(file_, *mine_, mine));
  KeyRecord damaged = mine_->record;
  // One bit of g changed makes the record fail, even though the signature was just made with the
  // true key.
  damaged.g.w[3] ^= 1;
  EXPECT_FALSE(verify_file(file_, damaged));
}

TEST_F(FileSignatureTest, NoOrWrongPasswordWritesNothing) {
  FixedPassword none("");
  // An empty password is refused after a single request, and so is a wrong one; since the
  // directory is fresh, the absent .sig shows that neither wrote anything.
  EXPECT_FALSE(sign_file(file_, *mine_, none));
  EXPECT_EQ(none.calls, 1);
  FixedPassword wrong("theirs");
  EXPECT_FALSE(sign_file(file_, *mine_, wrong));
  EXPECT_FALSE(fs::exists(signature_path(file_)));
}

TEST_F(FileSignatureTest, SigningWaitsForTheSigningLock) {
  std::mutex signing_lock;
  FixedPassword password("mine");
  std::unique_lock<std::mutex> held(signing_lock);
  std::atomic<bool> finished{false};
  std::thread signer([&] {
    // The main thread holds signing_lock, so this call has to wait; 50 ms later it has neither
    // finished nor asked for the password, which shows the password is asked for only once the
    // lock is taken.
    EXPECT_TRUE(sign_file_in_turn(file_, *mine_, password, signing_lock, std::chrono::milliseconds(5)));
    finished = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(finished);
  EXPECT_EQ(password.calls, 0);
  held.unlock();
  signer.join();
  EXPECT_TRUE(finished);
  EXPECT_TRUE(verify_file(file_, mine_->record));
  // try_lock succeeding shows that sign_file_in_turn gave the lock back when it finished.
  EXPECT_TRUE(signing_lock.try_lock());
  signing_lock.unlock();
}

}  // namespace
}  // namespace olm
