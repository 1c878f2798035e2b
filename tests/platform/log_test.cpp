/*
 * Tests the global log. It checks how time and lines are formatted, that messages before
 * log_create and after log_destroy are dropped, and that a disabled file is left untouched until
 * log_reopen turns it on. It also checks that a file which cannot be created gives one warning
 * while the observer still gets rows, and that lines from several threads stay whole. The fixture
 * gives each test its own temporary folder. It also resets the log and the message receiver
 * afterwards, so no state carries over to the next test.
 */
#include "platform/log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/ui_messages.h"

namespace olm {
namespace {

// Keeps every row the log hands over. The lock lets add_row be called from several threads.
struct RecordingObserver : LogObserver {
  std::mutex m;
  std::vector<LogRow> rows;
  void add_row(const LogRow& row) override {
    std::lock_guard<std::mutex> lock(m);
    rows.push_back(row);
  }
};

// Stores each message as "caption|text", so a test can compare it with one string.
struct RecordingMessages : UiMessages {
  std::vector<std::string> seen;
  void show_message(const std::string& caption, const std::string& text, MessageIcon) override {
    seen.push_back(caption + "|" + text);
  }
};

// Reading in binary keeps line endings exactly as they were written.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class LogTest : public ::testing::Test {
 protected:
  std::filesystem::path dir;
  void SetUp() override {
    // The process id and the test name keep the folders of separate runs and separate tests apart.
    dir = std::filesystem::temp_directory_path() /
          ("olm-log-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    // The log and the UI receiver are global, so they are reset before the folder holding the log
    // file is removed.
    log_destroy();
    set_ui_messages(nullptr);
    std::filesystem::remove_all(dir);
  }
};

TEST_F(LogTest, TimeAndLineFormat) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  // tm_mon counts from 0, so 1 shows as month 02; tm_year counts from 1900 and is printed with two
  // digits, giving 26.
  t.tm_mon = 1;
  t.tm_mday = 3;
  t.tm_hour = 4;
  t.tm_min = 5;
  t.tm_sec = 6;
  EXPECT_EQ(format_log_time(t), "26/02/03 04:05:06");
  // A line is the time, " - ", the source, a colon and a tab, then the message and a newline.
  EXPECT_EQ(format_log_line({"26/02/03 04:05:06", "Main", "Bootstrap started"}),
            "26/02/03 04:05:06 - Main:\tBootstrap started\n");
}

TEST_F(LogTest, DroppedBeforeCreateAndAfterDestroy) {
  RecordingObserver obs;
  // This is logged before log_create, so neither the observer nor the file may see it.
  log("Main", "too early");
  log_create({true, dir / "log.txt"}, &obs);
  log("Main", "kept");
  log_destroy();
  log("Main", "too late");
  ASSERT_EQ(obs.rows.size(), 1u);
  EXPECT_EQ(obs.rows[0].message, "kept");
  std::string text = read_all(dir / "log.txt");
  EXPECT_NE(text.find(" - Main:\tkept\n"), std::string::npos);
  EXPECT_EQ(text.find("early"), std::string::npos);
  EXPECT_EQ(text.find("late"), std::string::npos);
}

TEST_F(LogTest, DisabledWritesNoFileAndReopenTruncates) {
  auto path = dir / "log.txt";
  { std::ofstream(path) << "previous run\n"; }
  // With the file disabled nothing is opened, so the previous run's text must stay as it was.
  log_create({false, path});
  log("Main", "window only");
  EXPECT_EQ(read_all(path), "previous run\n");  // untouched while disabled

  log_reopen({true, path});  // switching it on creates (truncates) the file at once
  EXPECT_EQ(read_all(path), "");
  log("Network", "after");
  EXPECT_NE(read_all(path).find("Network:\tafter\n"), std::string::npos);
}

TEST_F(LogTest, UncreatableFileWarnsAndWindowGoesOn) {
  RecordingMessages msgs;
  set_ui_messages(&msgs);
  RecordingObserver obs;
  // The parent folder does not exist, so the file cannot be created. Exactly one message is shown,
  // and the observer still gets later rows.
  log_create({true, dir / "no-such-folder" / "log.txt"}, &obs);
  ASSERT_EQ(msgs.seen.size(), 1u);
  EXPECT_EQ(msgs.seen[0], "Worning|Can't create log file");
  log("Main", "still shown");
  EXPECT_EQ(obs.rows.size(), 1u);
}

TEST_F(LogTest, LinesFromManyThreadsNeverInterleave) {
  auto path = dir / "log.txt";
  log_create({true, path});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      // Four threads of 200 lines each give 800 lines, and each must arrive whole on its own line.
      for (int i = 0; i < 200; ++i) log("Network", "thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  for (auto& th : threads) th.join();
  std::istringstream in(read_all(path));
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    EXPECT_NE(line.find(" - Network:\tthread "), std::string::npos) << line;
  }
  EXPECT_EQ(count, 800);
}

}  // namespace
}  // namespace olm
