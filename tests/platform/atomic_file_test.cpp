/*
 * Checks the atomic file writer and the bounded reader. A rewrite fully replaces longer old
 * content, sets mode 0600 and leaves no temporary beside the file, and a read fails or cuts when
 * the file exceeds the limit.
 */
#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace olm {
namespace {

TEST(AtomicFile, ReplacesContentWithMode0600AndLeavesNoTemporary) {
  auto dir = std::filesystem::temp_directory_path() / ("olm-atomic-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto path = dir / "likes.xml";
  { std::ofstream(path) << "old content that is longer than the new one"; }

  ASSERT_TRUE(write_file_atomically(path, std::string_view("new")));
  auto bytes = read_file_bounded(path, 100);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "new");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Exactly one entry in the folder shows that no temporary file was left behind by the write.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);

  // A folder that does not exist: failure, nothing written.
  EXPECT_FALSE(write_file_atomically(dir / "missing" / "x", std::string_view("y")));
  std::filesystem::remove_all(dir);
}

TEST(AtomicFile, BoundedReadRefusesOrTruncatesLargerFiles) {
  auto path = std::filesystem::temp_directory_path() / ("olm-bounded-" + std::to_string(::getpid()));
  { std::ofstream(path) << "0123456789"; }
  // A 10-byte file with limit 9 fails by default. Passing false as the third argument returns the
  // first 4 bytes instead.
  EXPECT_FALSE(read_file_bounded(path, 9));
  auto cut = read_file_bounded(path, 4, false);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->size(), 4u);
  auto all = read_file_bounded(path, 10);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 10u);
  EXPECT_FALSE(read_file_bounded(path.string() + ".none", 10));
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace olm
